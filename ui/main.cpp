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

// Whether Qt would look for a display that is not there: no platform
// chosen (-platform, QT_QPA_PLATFORM), no -display, and neither an X nor a
// Wayland display in the environment. Qt's own words for it (a plugin that
// "could not be initialized", advice to reinstall) would send a user the
// wrong way.
bool NoDisplay(int argc, char* argv[]) {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
  for (int i = 1; i < argc; ++i) {
    QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--") break;
    if (arg.startsWith("--")) arg.remove(0, 1);  // Qt takes -platform and --platform alike
    for (const char* option : {"-platform", "-display"}) {
      if (arg == option || arg.startsWith(QString(option) + "=")) return false;
    }
  }
  return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
         qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
  // Elsewhere the window system is found without such a variable.
  (void)argc;
  (void)argv;
  return false;
#endif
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
  if (NoDisplay(argc, argv)) {
    std::fputs(
        "addrconv-gui: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not "
        "set).\nStart it in a desktop session, or over ssh -X; without a window, addrconv "
        "--literal gives the window's result,\nand QT_QPA_PLATFORM=offscreen runs the window "
        "with nothing shown.\n",
        stderr);
    return 1;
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
