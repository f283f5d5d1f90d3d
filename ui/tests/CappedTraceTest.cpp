/*
 * Checks that CappedTrace keeps only the leading lines that fit a byte budget and counts the rest.
 * A data-driven test feeds lines one at a time, then compares the kept lines, the count and the
 * joined text; two more cover reuse after Clear and the wording of the closing line.
 */
#include <QTest>

#include "CappedTrace.h"

namespace {
QStringList ToQt(const std::vector<std::string>& lines) {
  QStringList out;
  for (const std::string& line : lines) out.append(QString::fromStdString(line));
  return out;
}
}  // namespace

class CappedTraceTest : public QObject {
  Q_OBJECT

 private slots:
  void KeepsAPrefixWithinTheBudget_data() {
    QTest::addColumn<int>("budget");
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("left_out");

    const QStringList abc = {"abc", "def", "g"};
    QTest::newRow("everything fits") << 100 << abc << abc << 0;
    // 3 + 1 + 3 + 1 + 1: the line breaks count.
    QTest::newRow("fills the budget exactly") << 9 << abc << abc << 0;
    QTest::newRow("one byte short") << 8 << abc << QStringList{"abc", "def"} << 1;
    // "abc" takes 3 bytes and "defgh" would bring the total to 3 + 1 + 5 = 9. The empty line would
    // still fit at 4, but the first overflow ends keeping, so all three later lines are counted.
    QTest::newRow("a short line after an overflow is not kept")
        << 8 << QStringList{"abc", "defgh", "", "i"} << QStringList{"abc"} << 3;
    QTest::newRow("first line alone is too long") << 2 << abc << QStringList{} << 3;
    QTest::newRow("empty lines cost their line break")
        << 1 << QStringList{"", "", ""} << QStringList{"", ""} << 1;
    QTest::newRow("zero budget still keeps an empty first line")
        << 0 << QStringList{"", "a"} << QStringList{""} << 1;
  }
  void KeepsAPrefixWithinTheBudget() {
    QFETCH(int, budget);
    QFETCH(QStringList, appended);
    QFETCH(QStringList, kept);
    QFETCH(int, left_out);

    CappedTrace trace(static_cast<std::size_t>(budget));
    for (const QString& line : appended) trace.Append(line.toStdString());
    QCOMPARE(ToQt(trace.lines()), kept);
    QCOMPARE(trace.left_out(), static_cast<std::size_t>(left_out));

    // Text() ends with the count line only when something was left out.
    QStringList shown = kept;
    if (left_out != 0) shown.append(QString::fromStdString(CappedTrace::LeftOutLine(left_out)));
    QCOMPARE(QString::fromStdString(trace.Text()), shown.join('\n'));
  }

  void ClearStartsAFreshBudget() {
    CappedTrace trace(4);
    trace.Append("abcd");
    trace.Append("e");
    QCOMPARE(trace.left_out(), std::size_t{1});
    // The first line used all 4 bytes, so keeping "wxyz" needs Clear to reset the used bytes as
    // well as the count.
    trace.Clear();
    trace.Append("wxyz");
    QCOMPARE(ToQt(trace.lines()), QStringList{"wxyz"});
    QCOMPARE(trace.left_out(), std::size_t{0});
    QCOMPARE(trace.Text(), std::string("wxyz"));
  }

  void LeftOutLineGivesTheCount() {
    QCOMPARE(CappedTrace::LeftOutLine(12345), std::string("（以下省略 12345 行）"));
  }
};

QTEST_GUILESS_MAIN(CappedTraceTest)
#include "CappedTraceTest.moc"
