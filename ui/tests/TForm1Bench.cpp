// Click-to-trace time of a pasted text; timings only, no pass or fail.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>

#include "Unit1.h"

class TForm1Bench : public QObject {
  Q_OBJECT

 private slots:
  void PastedText_data() {
    QTest::addColumn<int>("characters");
    QTest::newRow("10000") << 10'000;
    QTest::newRow("100000") << 100'000;
    // Each trace line the memo shows is then about as long as the input.
    QTest::newRow("1000000") << 1'000'000;
  }
  void PastedText() {
    QFETCH(int, characters);
    const QString address = QStringLiteral("台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓 ");
    QString input;
    while (input.size() < characters) input += address;
    input.truncate(characters);

    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Edit1->setText(input);
    QBENCHMARK {
      form.Button1->click();
      // Includes laying out and painting what the memo shows.
      form.repaint();
    }
    qInfo("memo: %lld characters in %d lines", qlonglong(form.Memo1->toPlainText().size()),
          form.Memo1->blockCount());
  }
};

QTEST_MAIN(TForm1Bench)
#include "TForm1Bench.moc"
