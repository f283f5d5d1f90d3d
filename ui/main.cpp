#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "Unit1.h"

#ifndef ADDRCONV_VERSION
#define ADDRCONV_VERSION "unknown"
#endif

namespace {

void DescribeOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      "Opens a window that converts the numbers of one Taiwanese postal address, as\n"
      "addrconv --literal does. Qt's own options (-platform, -display, ...) are taken too.");
  parser.addHelpOption();
  parser.addVersionOption();
}

// --help and --version are answered without opening a display, so that
// they work where no window can be shown (over ssh, in a script).
bool AnsweredWithoutWindow(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--") return false;
    if (QStringList{"-h", "--help", "-?", "--help-all", "-v", "--version"}.contains(arg)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication::setApplicationName("addrconv-gui");
  QCoreApplication::setApplicationVersion(ADDRCONV_VERSION);
  if (AnsweredWithoutWindow(argc, argv)) {
    QCoreApplication core(argc, argv);
    QCommandLineParser parser;
    DescribeOptions(parser);
    parser.process(core);  // prints the answer and exits
  }
  QApplication application(argc, argv);
  // What QApplication did not take is refused, rather than ignored.
  QCommandLineParser parser;
  DescribeOptions(parser);
  parser.process(application);
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "addrconv-gui: Unexpected argument '%s'.\n",
                 qUtf8Printable(parser.positionalArguments().first()));
    return 1;
  }
  TForm1 Form1;
  Form1.show();
  return application.exec();
}
