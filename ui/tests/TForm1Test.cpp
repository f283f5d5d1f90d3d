/*
 * Drives the address window through its public controls and checks what a user would see: texts,
 * geometry, focus, result, trace, error box and clipboard. Each test builds its own form, so no
 * state passes between tests. Most set Edit1, click Button1 and then read Label2 and Memo1;
 * expected values come from the shared sample or from calling the conversion library directly.
 * Where a click or event opens something that blocks, a timer has to be set up first to look at it
 * and close it.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "addrconv/capped_trace.h"
#include "Unit1.h"
#include "addrconv/conversion.h"
#include "SampleConversion.h"
#include "addrconv/tables.h"

namespace {

const QString kSample = QStringLiteral("台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓");

QStringList FromUtf8(const std::vector<std::string>& list) {
  QStringList out;
  for (const std::string& item : list) out.append(QString::fromStdString(item));
  return out;
}

// The sample's result and trace after its header, with {coReplaceAll}.
const QString kSampleResult = QString::fromStdString(addrconv::testing::kSampleResult);
const QString kSampleKeptFrontResult =
    QString::fromStdString(addrconv::testing::kSampleKeptFrontResult);
// Holds only the lines after the memo's header, which is the input and an empty line. Tests that
// count memo lines therefore add 2.
const QStringList kSampleTrace = FromUtf8(addrconv::testing::kSampleTrace);

// An empty memo gives one empty string, not an empty list, because split keeps empty parts.
QStringList MemoLines(const TForm1& form) { return form.Memo1->toPlainText().split('\n'); }

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
  return items;
}

// What a message box showed before the test closed it.
struct SeenBox {
  bool shown = false;
  QString caption;
  QString text;
  // The default equals the icon the error box is expected to have, so this field proves something
  // only once `shown` has been checked.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int button_count = 0;
  bool ok_button = false;
  Qt::WindowModality modality = Qt::NonModal;
};

// Waits for the next modal message box, notes what it shows and presses OK.
// Whatever modal window is still open after five seconds is closed, so a
// missing OK button fails the test instead of hanging it.
void CloseNextMessageBox(SeenBox* seen) {
  // Returns at once; the timer does its work later, inside the event loop of the open box. Call it
  // before the click that opens the box, and keep `seen` alive until the timer has finished.
  auto* timer = new QTimer;
  auto* waited = new int(0);
  QObject::connect(timer, &QTimer::timeout, [timer, waited, seen] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box != nullptr && box->isVisible()) {
      // Everything is noted before OK is clicked, since the click closes the box and lets the
      // blocked caller go on.
      seen->shown = true;
      seen->caption = box->windowTitle();
      seen->text = box->text();
      seen->icon = box->icon();
      seen->button_count = static_cast<int>(box->buttons().size());
      seen->modality = box->windowModality();
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      seen->ok_button = ok != nullptr;
      if (ok != nullptr) {
        ok->click();
      } else {
        // Without an OK button the box still has to close, or the click that opened it would never
        // return; ok_button stays false and the test fails on that.
        box->reject();
      }
    } else if ((*waited += timer->interval()) < 5000) {
      // With a 10 ms interval, ticks 1 to 499 return here. Tick 500 brings the sum to 5000 and
      // falls through to the clean-up.
      return;
    } else if (modal != nullptr) {
      // `shown` stays false on this path, which is how the test learns that no message box came.
      modal->close();
    }
    // Stopped before the counter is freed: deleteLater acts only when control is back in an event
    // loop, and another tick before that would read the deleted counter.
    timer->stop();
    timer->deleteLater();
    delete waited;
  });
  timer->start(10);
}

enum class Toggle { kMouse, kSpaceKey, kCode };

void ToggleCheckBox(TForm1& form, Toggle how) {
  switch (how) {
    case Toggle::kMouse:
      // The point lies near the left edge, on the box itself. Without a point QTest clicks the
      // middle of the widget.
      QTest::mouseClick(form.CheckBox1, Qt::LeftButton, {}, QPoint(4, form.CheckBox1->height() / 2));
      break;
    case Toggle::kSpaceKey:
      QTest::keyClick(form.CheckBox1, Qt::Key_Space);
      break;
    case Toggle::kCode:
      // No mouse or key event takes place here, so the options follow only if the window listens
      // to the state and not to clicks.
      form.CheckBox1->setChecked(!form.CheckBox1->isChecked());
      break;
  }
}

// Goes through a mouse event instead of calling Button1Click(), so the connection from button to
// handler is tested too.
void ClickButton1(TForm1& form) { QTest::mouseClick(form.Button1, Qt::LeftButton); }

// The part of `widget` that can be seen on `form`: its rectangle cut by
// every widget that holds it.
QRect ShownRect(const QWidget* widget, const QWidget* form) {
  // The result is in the coordinates of `form`, which must be an ancestor of `widget`: the loop
  // climbs the parents until it meets it. A label 2000 pixels wide in a viewport 600 wide counts
  // as at most 600, and one scrolled out of sight gives an empty rectangle.
  QRect shown(widget->mapTo(form, QPoint(0, 0)), widget->size());
  for (const QWidget* holder = widget->parentWidget(); holder != form;
       holder = holder->parentWidget()) {
    shown &= QRect(holder->mapTo(form, QPoint(0, 0)), holder->size());
  }
  return shown & form->rect();
}

}  // namespace

// QTest data columns need a declared meta type. The macro has to stand at global scope, after the
// enum.
Q_DECLARE_METATYPE(Toggle)

class TForm1Test : public QObject {
  Q_OBJECT

 private slots:
  void StartsWithTheTablesAndTheSampleAddress() {
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form.Edit1->text(), kSample);
    QCOMPARE(form.Label2->text(), QStringLiteral("Label2"));
    QCOMPARE(form.Label3->text(), QStringLiteral("原字串"));
    QCOMPARE(form.Label4->text(), QStringLiteral("替換字串"));
    QCOMPARE(form.Label5->text(), QStringLiteral("不轉換字串"));
    QCOMPARE(form.Label6->text(), QStringLiteral("原文:"));
    QCOMPARE(form.Label7->text(), QStringLiteral("轉換:"));
    QCOMPARE(form.Label1->text(), QStringLiteral("轉換過程"));
    QCOMPARE(form.Button1->text(), QStringLiteral("Button1"));
    QCOMPARE(form.CheckBox1->text(),
             QStringLiteral("以不轉換字串在原文最後一個位置的值之後起才開始轉換"));
    QVERIFY(!form.CheckBox1->isChecked());
    QCOMPARE(form.Memo1->toPlainText(), QString());

    const addrconv::ConversionTables& tables = addrconv::BuiltInTables(addrconv::Encoding::kUtf8);
    QCOMPARE(Items(form.ListBox1), FromUtf8(tables.sources));
    QCOMPARE(Items(form.ListBox2), FromUtf8(tables.replacements));
    QCOMPARE(Items(form.ListBox3), FromUtf8(tables.non_conversion));
    QCOMPARE(form.ListBox1->count(), 25);
    QCOMPARE(form.ListBox1->item(0)->text(), QStringLiteral("二十"));
    QCOMPARE(form.ListBox2->item(24)->text(), QStringLiteral("F"));
    QCOMPARE(Items(form.ListBox3), (QStringList{"區", "里", "鄉", "路", "街"}));
    // ListBox1 and ListBox2 are paired by row, so sorting either one would match sources with the
    // wrong replacements.
    for (QListWidget* list : {form.ListBox1, form.ListBox2, form.ListBox3}) {
      QVERIFY(!list->isSortingEnabled());
      QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    }
  }

  void ShowsTextAsTyped() {
    TForm1 form;
    for (QLabel* label : form.findChildren<QLabel*>()) {
      // Plain text keeps markup in an address from being rendered. A label with a buddy would also
      // treat & as a shortcut mark instead of showing it.
      QCOMPARE(label->textFormat(), Qt::PlainText);
      QCOMPARE(label->buddy(), nullptr);
    }
    QVERIFY(!form.Memo1->isReadOnly());
    QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!form.Edit1->isReadOnly());
    // QLineEdit stops at 32767 characters by default, which would cut the 100,000-character input
    // used further down.
    QCOMPARE(form.Edit1->maxLength(), std::numeric_limits<int>::max());
  }

  void EveryTextHasGlyphs() {
    TForm1 form;
    QStringList texts = {form.Edit1->text(), form.CheckBox1->text(), form.Button1->text()};
    for (QLabel* label : form.findChildren<QLabel*>()) texts.append(label->text());
    for (QListWidget* list : form.findChildren<QListWidget*>()) texts.append(Items(list));
    const QFontMetrics metrics(form.font());
    for (const QString& text : texts) {
      // Walks code points rather than UTF-16 units, so a character stored as a surrogate pair is
      // looked up once, as a whole.
      for (const char32_t c : text.toUcs4()) {
        QVERIFY2(metrics.inFontUcs4(c), qPrintable(QString("no glyph for U+%1 in %2")
                                                       .arg(quint32(c), 4, 16, QChar('0'))
                                                       .arg(text)));
      }
    }
  }

  void PlacesControlsAtTheDensity_data() {
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("design");
    QTest::addColumn<bool>("sizes_itself");

    // Rectangles are in 120-ppi pixels relative to the window. `label` marks the controls that may
    // grow beyond their rectangle to fit their caption; the others must match it exactly.
    const struct {
      const char* name;
      QRect rect;
      bool label;
    } controls[] = {
        {"Label2", {56, 48, 41, 16}, true},     {"Label3", {16, 112, 42, 16}, true},
        {"Label4", {160, 112, 56, 16}, true},   {"Label5", {288, 112, 70, 16}, true},
        {"Label6", {16, 16, 31, 16}, true},     {"Label7", {16, 48, 31, 16}, true},
        {"Label1", {424, 112, 56, 16}, true},   {"Button1", {24, 400, 75, 25}, false},
        {"ListBox1", {16, 136, 129, 177}, false}, {"ListBox2", {152, 136, 129, 177}, false},
        {"ListBox3", {288, 136, 129, 177}, false}, {"CheckBox1", {16, 80, 377, 17}, false},
        {"Memo1", {424, 136, 257, 305}, false}, {"Edit1", {56, 12, 585, 24}, false},
    };
    // 14 controls at 3 scales give 42 rows, so a failure names both the control and the scale.
    for (const qreal scale : {1.0, 0.8, 1.5}) {
      for (const auto& c : controls) {
        QTest::addRow("%s at %g", c.name, scale) << scale << QString(c.name) << c.rect << c.label;
      }
    }
  }
  void PlacesControlsAtTheDensity() {
    QFETCH(qreal, scale);
    QFETCH(QString, control);
    QFETCH(QRect, design);
    QFETCH(bool, sizes_itself);

    TForm1 form(scale);
    // Found by object name, so each control's name must match its member's name.
    const auto* widget = form.findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    // Position and size are rounded separately. Edit1 at 0.8 goes from 56, 12, 585, 24 to 44.8,
    // 9.6, 468, 19.2 and so to 45, 10, 468, 19.
    const QRect expected(qRound(design.x() * scale), qRound(design.y() * scale),
                         qRound(design.width() * scale), qRound(design.height() * scale));
    // Where on the window, whatever holds the control.
    QCOMPARE(widget->mapTo(&form, QPoint(0, 0)), expected.topLeft());
    if (sizes_itself) {
      // A caption that needs more room than the layout gives it gets it.
      QVERIFY(widget->width() >= expected.width());
      QVERIFY(widget->height() >= expected.height());
      QVERIFY(widget->width() >= widget->sizeHint().width());
    } else {
      QCOMPARE(widget->size(), expected.size());
    }
  }

  void ScalesTheWindowAndFont() {
    TForm1 design(1.0);
    QCOMPARE(design.pos(), QPoint(218, 118));
    QCOMPARE(design.size(), QSize(688, 446));
    QCOMPARE(design.font().pixelSize(), 13);
    QCOMPARE(design.ListBox1->item(3)->sizeHint().height(), 16);

    // The default constructor must take its scale from the primary screen. At 96 dots per inch
    // that is 0.8, which gives a 10-pixel font and a window of 550 by 357.
    const qreal scale = TForm1::DensityScale(QGuiApplication::primaryScreen());
    QCOMPARE(scale, QGuiApplication::primaryScreen()->logicalDotsPerInch() / 120);
    TForm1 form;
    QCOMPARE(form.font().pixelSize(), qRound(13 * scale));
    QCOMPARE(form.size(), QSize(qRound(688 * scale), qRound(446 * scale)));
    QCOMPARE(form.Memo1->geometry(), TForm1(scale).Memo1->geometry());
  }

  void FocusStartsOnButton1AndTabFollowsTheOrder() {
    TForm1 form;
    form.show();
    // Key events and focusWidget() depend on the window being active, so the test waits for that
    // and not just for it to be visible.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QList<QWidget*> order = {form.Button1,   form.ListBox1, form.ListBox2, form.ListBox3,
                                   form.CheckBox1, form.Memo1,    form.Edit1,    form.Button1};
    QCOMPARE(QApplication::focusWidget(), form.Button1);
    // Starts at 1 because the initial focus was checked above. The list ends with Button1 again to
    // prove that Tab wraps around.
    for (qsizetype i = 1; i < order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), order[i]);
    }
    // Tab in the memo moved on instead of typing a tab.
    QCOMPARE(form.Memo1->toPlainText(), QString());
  }

  void Button1ShowsResultAndTrace_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("trace");

    QTest::newRow("sample address") << kSample << false
                                    << kSampleResult
                                    << kSampleTrace;
    QStringList after_last;
    // The listed numbers count from 1, hence the - 1. Keeping the front only drops trace lines
    // from the full run; it does not change those that remain.
    for (int line : addrconv::testing::kSampleKeptFrontTraceLines) after_last.append(kSampleTrace[line - 1]);
    QTest::newRow("sample address, front kept")
        << kSample << true
        << kSampleKeptFrontResult << after_last;
    // The header appears even when nothing converts, so the memo holds two empty lines.
    QTest::newRow("empty input") << QString() << false << QString() << QStringList{};
    // The text up to the first 路 is kept and the rest, 三段五福路二號, converts; going by the last 路
    // would leave 三 and 五 alone. Each trace line gives the source and the text after it at that
    // moment: 二 is replaced first, so the lines for 三 and 五 already show 2號.
    QTest::newRow("only the first road counts")
        << QStringLiteral("中山路三段五福路二號") << true << QStringLiteral("中山路3段5福路2號")
        << QStringList{"二->號", "三->段五福路2號", "五->福路2號"};
    QTest::newRow("markup and ampersands stay literal")
        << QStringLiteral("<b>五&&</b>&amp;") << false << QStringLiteral("<b>5&&</b>&amp;")
        << QStringList{"五->&&</b>&amp;"};
    // The expected literal is split after \x01 and \x1b because a hex escape takes every hex digit
    // that follows: "\x016" would be one character. The input needs no split, as 六 and 七 are not
    // hex digits.
    QTest::newRow("control characters pass through")
        << QStringLiteral("四\t五\x01六\x1b七\x7f") << false << QStringLiteral("4\t5\x01" "6\x1b" "7\x7f")
        << QStringList{QStringLiteral("四->\t五\x01六\x1b七\x7f"), QStringLiteral("五->\x01六\x1b七\x7f"),
                       QStringLiteral("六->\x1b七\x7f"), QStringLiteral("七->\x7f")};
  }
  void Button1ShowsResultAndTrace() {
    QFETCH(QString, input);
    QFETCH(bool, checked);
    QFETCH(QString, result);
    QFETCH(QStringList, trace);

    TForm1 form;
    form.Edit1->setText(input);
    if (checked) QTest::mouseClick(form.CheckBox1, Qt::LeftButton, {}, QPoint(4, 8));
    // Proves that the click at the fixed point really hit the check box, so a miss is not mistaken
    // for a wrong conversion.
    QCOMPARE(form.CheckBox1->isChecked(), checked);
    ClickButton1(form);

    QCOMPARE(form.Label2->text(), result);
    QCOMPARE(MemoLines(form), QStringList({input, QString()}) + trace);
    // The result label shows the whole result.
    QVERIFY(form.Label2->width() >= form.Label2->sizeHint().width());
  }

  void TraceIsReplacedNotExtended() {
    TForm1 form;
    ClickButton1(form);
    const QString first = form.Memo1->toPlainText();
    // The memo is editable, so text added by hand must also be gone after the next conversion.
    form.Memo1->appendPlainText(QStringLiteral("typed by the user"));
    ClickButton1(form);
    QCOMPARE(form.Memo1->toPlainText(), first);
    QCOMPARE(MemoLines(form).size(), 2 + kSampleTrace.size());
    QCOMPARE(form.Label2->text(), kSampleResult);
  }

  // The label has to be resized for every result, downwards too; otherwise its row would go on
  // scrolling over the space of the earlier, longer one.
  void ResultLabelShrinksWithAShorterResult() {
    TForm1 form;
    ClickButton1(form);
    const int wide = form.Label2->width();
    form.Edit1->setText(QStringLiteral("五"));
    ClickButton1(form);
    QCOMPARE(form.Label2->text(), QStringLiteral("5"));
    QVERIFY(form.Label2->width() < wide);
  }

  void CheckBoxOnlyChangesTheOptions_data() {
    QTest::addColumn<Toggle>("how");
    QTest::newRow("mouse") << Toggle::kMouse;
    QTest::newRow("space key") << Toggle::kSpaceKey;
    QTest::newRow("setChecked") << Toggle::kCode;
  }
  void CheckBoxOnlyChangesTheOptions() {
    QFETCH(Toggle, how);
    TForm1 form;
    ClickButton1(form);
    const QString label = form.Label2->text();
    const QString memo = form.Memo1->toPlainText();

    // Toggling must leave the shown result and trace alone; the new option takes effect at the
    // next click on Button1. The second half unchecks the box and expects the first output back,
    // so the flag has to be removed as well as added.
    ToggleCheckBox(form, how);
    QVERIFY(form.CheckBox1->isChecked());
    QCOMPARE(form.Label2->text(), label);
    QCOMPARE(form.Memo1->toPlainText(), memo);
    ClickButton1(form);
    QCOMPARE(form.Label2->text(),
             kSampleKeptFrontResult);

    const QString checked_memo = form.Memo1->toPlainText();
    ToggleCheckBox(form, how);
    QVERIFY(!form.CheckBox1->isChecked());
    QCOMPARE(form.Memo1->toPlainText(), checked_memo);
    ClickButton1(form);
    QCOMPARE(form.Label2->text(), label);
    QCOMPARE(form.Memo1->toPlainText(), memo);
  }

  void ConvertsWithTheListBoxItemsAndOnlyReplaceAll() {
    TForm1 form;
    // A pair added to the list boxes takes part; its letter case matters,
    // so coIgnoreCase is off, and both 四 are replaced, so coReplaceAll is on.
    form.ListBox1->addItem(QStringLiteral("a"));
    // Both lists must grow together. With unequal lengths the click would open the modal error
    // box, and nothing here would close it.
    form.ListBox2->addItem(QStringLiteral("x"));
    form.Edit1->setText(QStringLiteral("aA四段四弄"));
    ClickButton1(form);
    QCOMPARE(form.Label2->text(), QStringLiteral("xA4段4弄"));
  }

  void UnequalListsShowTheErrorBox() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Fills the memo first, so that a trace left alone can be told from one that was cleared.
    ClickButton1(form);
    const QString trace = form.Memo1->toPlainText();

    // takeItem hands the item over to the caller, who must delete it. This leaves 25 sources
    // against 24 replacements.
    delete form.ListBox2->takeItem(form.ListBox2->count() - 1);
    SeenBox seen;
    // Must come before the click, which returns only after the box has been closed.
    CloseNextMessageBox(&seen);
    ClickButton1(form);

    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QStringLiteral("錯誤"));
    QCOMPARE(seen.text, QStringLiteral("新舊轉換字串量不符!"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.button_count, 1);
    QVERIFY(seen.ok_button);
    QCOMPARE(seen.modality, Qt::ApplicationModal);
    // The empty string returned on failure replaces the earlier result, while the memo keeps the
    // earlier trace.
    QCOMPARE(form.Label2->text(), QString());
    QCOMPARE(form.Memo1->toPlainText(), trace);
  }

  void KeyboardConverts_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("key");
    // Space presses a QPushButton by default. Return and Enter depend on its auto-default setting,
    // which is off by default outside a dialog, so each key has its own row.
    QTest::newRow("space on Button1") << "Button1" << int(Qt::Key_Space);
    QTest::newRow("return on Button1") << "Button1" << int(Qt::Key_Return);
    QTest::newRow("enter on Button1") << "Button1" << int(Qt::Key_Enter);
    QTest::newRow("return in Edit1") << "Edit1" << int(Qt::Key_Return);
  }
  void KeyboardConverts() {
    QFETCH(QString, target);
    QFETCH(int, key);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* widget = form.findChild<QWidget*>(target);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key(key));
    QCOMPARE(form.Label2->text(), kSampleResult);
    QCOMPARE(MemoLines(form).size(), 2 + kSampleTrace.size());
  }

  void KeysElsewhereDoNotConvert() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Return converts from Button1 and Edit1 only. Label2 still showing its initial text proves
    // that no conversion ran.
    QTest::keyClick(form.CheckBox1, Qt::Key_Return);
    QTest::keyClick(form.ListBox1, Qt::Key_Return);
    QCOMPARE(form.Label2->text(), QStringLiteral("Label2"));
    QCOMPARE(form.Memo1->toPlainText(), QString());
  }

  // A pasted list or a long line gives a result bigger than its row; it
  // scrolls there instead of running under the controls or off the window.
  void ResultStaysInItsRow_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<qreal>("width");

    QString lines;
    // The trailing line break makes this 13 lines, the last one empty.
    for (int i = 0; i < 12; ++i) lines += kSample + QLatin1Char('\n');
    QString line;
    while (line.size() < 2000) line += kSample + QLatin1Char(' ');
    for (const qreal width : {1.0, 0.4, 1.8}) {
      QTest::addRow("pasted lines, window at %g", width) << lines << width;
      QTest::addRow("long line, window at %g", width) << line << width;
      QTest::addRow("sample, window at %g", width) << kSample << width;
    }
  }
  void ResultStaysInItsRow() {
    QFETCH(QString, input);
    QFETCH(qreal, width);

    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Resized before converting, so the row must already have followed the window when the result
    // arrives.
    form.resize(qRound(form.width() * width), form.height());
    form.Edit1->setText(input);
    ClickButton1(form);

    // Only the visible part counts: the label itself may be far larger than its row, and its full
    // rectangle would overlap the controls below.
    const QRect shown = ShownRect(form.Label2, &form);
    QVERIFY(!shown.isEmpty());
    const QList<QWidget*> others = {form.Edit1,    form.Label6,   form.Label7,   form.CheckBox1,
                                    form.Label3,   form.Label4,   form.Label5,   form.Label1,
                                    form.ListBox1, form.ListBox2, form.ListBox3, form.Memo1,
                                    form.Button1};
    for (const QWidget* other : others) {
      // geometry() is relative to a widget's parent, so this comparison holds only while these
      // controls sit directly on the form.
      QVERIFY2(!shown.intersects(other->geometry()), qPrintable(other->objectName()));
    }
    // What does not fit can be scrolled to, all of it.
    auto* row = qobject_cast<QScrollArea*>(form.Label2->parentWidget()->parentWidget());
    // A scroll area puts its widget inside a viewport, so the area is the label's grandparent.
    // Another wrapper around the label would break this lookup.
    QVERIFY(row != nullptr);
    QCOMPARE(row->widget(), form.Label2);
    // The scroll range plus the visible part must equal the whole label: 2000 pixels in a
    // 600-pixel viewport need a maximum of 1400. A label that fits gives a maximum of 0, hence the
    // qMax.
    QCOMPARE(row->horizontalScrollBar()->maximum() + row->viewport()->width(),
             qMax(form.Label2->width(), row->viewport()->width()));
    QCOMPARE(row->verticalScrollBar()->maximum() + row->viewport()->height(),
             qMax(form.Label2->height(), row->viewport()->height()));
    // The row takes the width the window gives it, keeping the memo's
    // margin (to a pixel of rounding).
    const int margin = TForm1().width() - form.Memo1->geometry().right();
    // At scale 1 the memo's right() is 424 + 257 - 1 = 680 and a fresh window is 688 wide, so the
    // margin is 8. Widened by 1.8 to 1238, the row's right() must then be 1230, give or take 1.
    // The memo has to stay where it is when the window is resized.
    QVERIFY(qAbs(form.width() - row->geometry().right() - margin) <= 1);
  }

  // The result goes on to a label or a table: its context menu copies it,
  // every character as it is.
  void ResultLabelMenuCopiesTheResult_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("sample address") << kSample;
    QTest::newRow("pasted lines") << QStringLiteral("五號\n六號\r\n七號\r八號");
    // Taking plain text from a QTextDocument turns a no-break space into a space and U+2028 into a
    // line feed, so this row fails if the copy goes that way. The trailing spaces would reveal
    // trimming.
    QTest::newRow("spaces and controls")
        << QStringLiteral("五\u00a0號\t六\u3000號\x01七\u2028八  ");
  }
  void ResultLabelMenuCopiesTheResult() {
    QFETCH(QString, input);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Edit1->setText(input);
    ClickButton1(form);
    // Cleared so that text copied by an earlier row cannot make this one pass.
    QGuiApplication::clipboard()->clear();

    QStringList offered;
    // Queued before the event is sent, because the menu is expected to run its own event loop, in
    // which this then fires. If no menu is open, `offered` stays empty and the comparison below
    // fails.
    QTimer::singleShot(0, [&offered] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      for (const QAction* action : menu->actions()) offered.append(action->text());
      if (!menu->actions().isEmpty()) menu->actions().first()->trigger();
      // Ends the menu's event loop; without it sendEvent would not return.
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                            form.Label2->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(form.Label2, &event);

    QCOMPARE(offered, QStringList{QStringLiteral("複製")});
    QCOMPARE(QGuiApplication::clipboard()->text(), form.Label2->text());
  }

  void LineBreaksInTheInputConvert() {
    TForm1 form;
    form.Edit1->setText(QStringLiteral("五\n六\r\n七"));
    ClickButton1(form);
    QCOMPARE(form.Label2->text(), QStringLiteral("5\n6\r\n7"));
    // Label7 in a fresh window is the measure of a single line, so the result must really be laid
    // out on several.
    QVERIFY(form.Label2->height() > TForm1().Label7->height());
  }

  // 100,000 characters: about 3 GB of trace if it were all kept.
  void LongInputKeepsTheResultAndCapsTheTrace() {
    QString input;
    while (input.size() < 100'000) input += kSample + QLatin1Char(' ');
    // The loop overshoots to a whole number of samples; cutting to exactly 100,000 allows the size
    // check below.
    input.truncate(100'000);
    const std::string utf8 = input.toStdString();
    const addrconv::ConversionTables& tables = addrconv::BuiltInTables(addrconv::Encoding::kUtf8);

    TForm1 form;
    form.Edit1->setText(input);
    QCOMPARE(form.Edit1->text().size(), 100'000);
    ClickButton1(form);

    const addrconv::ConvertResult expected =
        addrconv::ConvertText(utf8, tables.sources, tables.replacements, tables.non_conversion,
                              {addrconv::coReplaceAll}, addrconv::Encoding::kUtf8);
    QCOMPARE(form.Label2->text(), QString::fromStdString(expected.text));

    // How many lines fit the budget, from the sizes of all of them.
    struct SizeSink final : addrconv::TraceSink {
      // Stores one number per line instead of the line, so the full trace can be measured without
      // being held in memory.
      void Clear() override { sizes.clear(); }
      void Append(std::string_view line) override { sizes.push_back(line.size()); }
      std::vector<std::size_t> sizes;
    } sizes;
    addrconv::ConvertText(utf8, tables.sources, tables.replacements, tables.non_conversion,
                          {addrconv::coReplaceAll}, addrconv::Encoding::kUtf8, &sizes);
    std::size_t kept = 0;
    std::size_t used = 0;
    // Follows the budget rule of CappedTrace: a line costs its bytes plus 1 for the break before
    // it, except the first. Sizes 3, 3, 1 with a budget of 8 give 3, then 7, then 9, so two are
    // kept. The loop stops at the first line that does not fit, even if a later one would.
    while (kept < sizes.sizes.size() && used + sizes.sizes[kept] + (kept ? 1 : 0) <=
                                            addrconv::CappedTrace::kMemoBudgetBytes) {
      used += sizes.sizes[kept] + (kept ? 1 : 0);
      ++kept;
    }
    // Makes sure that this input overflows the budget; otherwise there would be no closing line to
    // check.
    QVERIFY(kept < sizes.sizes.size());

    const QStringList memo = MemoLines(form);
    // One more than `kept` for the closing line. The sizes include the two header lines, so they
    // need no extra here.
    QCOMPARE(std::size_t(memo.size()), kept + 1);
    QCOMPARE(memo[0], input);
    QCOMPARE(memo[1], QString());
    QVERIFY(memo[2].startsWith(QStringLiteral("２->３鄰")));
    QCOMPARE(memo.last(),
             QString::fromStdString(addrconv::CappedTrace::LeftOutLine(sizes.sizes.size() - kept)));
    // The budget covers the kept lines only. The 64 leaves room for the line break and the closing
    // line, which has 23 bytes of fixed text plus the digits of the count.
    QVERIFY(form.Memo1->toPlainText().toUtf8().size() <= qsizetype(addrconv::CappedTrace::kMemoBudgetBytes) + 64);
  }
};

// Creates a QApplication, which widgets cannot do without.
QTEST_MAIN(TForm1Test)
#include "TForm1Test.moc"
