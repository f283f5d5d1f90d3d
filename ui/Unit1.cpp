#include "Unit1.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <limits>
#include <string>
#include <vector>

#include "addrconv/capped_trace.h"
#include "MessageBox.h"
#include "addrconv/tables.h"

namespace {

constexpr qreal kDesignPixelsPerInch = 120;
// Where the result's row ends: the window's right edge less the margin the
// memo keeps there, and the check box's top.
constexpr int kRightMargin = 7;
constexpr int kResultRowHeight = 80 - 48;

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList FromUtf8(const std::vector<std::string>& list) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(list.size()));
  for (const std::string& item : list) out.append(FromUtf8(item));
  return out;
}

std::vector<std::string> ToUtf8(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (const QString& item : list) out.push_back(item.toStdString());
  return out;
}

QStringList Items(const QListWidget* list) {
  QStringList items;
  items.reserve(list->count());
  for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
  return items;
}

// A caption that shows every character as typed: no rich text, no buddy.
QLabel* MakeLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : TForm1(DensityScale(QGuiApplication::primaryScreen()), parent) {}

TForm1::TForm1(qreal scale, QWidget* parent) : QWidget(parent), scale_(scale) {
  const auto px = [scale](int design) { return qRound(design * scale); };
  const auto place = [&px](QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(px(left), px(top), px(width), px(height));
  };
  // Labels size themselves to their captions, but never below the size the
  // layout gives them.
  const auto place_label = [&px](QLabel* label, int left, int top, int width, int height) {
    const QSize hint = label->sizeHint();
    label->setGeometry(px(left), px(top), qMax(px(width), hint.width()),
                       qMax(px(height), hint.height()));
  };

  setWindowTitle(QStringLiteral("Form1"));
  QFont font;
  // MS Sans Serif has no Chinese glyphs and is missing outside Windows; the
  // CJK faces after it keep every caption and table entry readable.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Noto Sans CJK TC"),
                    QStringLiteral("Noto Sans TC"), QStringLiteral("Microsoft JhengHei"),
                    QStringLiteral("PingFang TC"), QStringLiteral("sans-serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(qMax(1, px(13)));
  font.setWeight(QFont::Normal);
  setFont(font);
  move(px(218), px(118));
  // The outer 696 x 480 less a classic frame: 4-pixel borders and a
  // 26-pixel caption.
  resize(px(688), px(446));

  const addrconv::ConversionTables& tables = addrconv::BuiltInTables(addrconv::Encoding::kUtf8);

  Label2 = MakeLabel(this, QStringLiteral("Label2"));
  Label3 = MakeLabel(this, QStringLiteral("原字串"));
  Label4 = MakeLabel(this, QStringLiteral("替換字串"));
  Label5 = MakeLabel(this, QStringLiteral("不轉換字串"));
  Label6 = MakeLabel(this, QStringLiteral("原文:"));
  Label7 = MakeLabel(this, QStringLiteral("轉換:"));
  Label1 = MakeLabel(this, QStringLiteral("轉換過程"));
  place_label(Label2, 0, 0, 41, 16);
  // The result goes on to a label or a table, so its context menu copies
  // it. Not by selecting text: a selectable label copies through a rich
  // text document, which turns no-break spaces into spaces and drops a
  // carriage return.
  auto* copy_result = new QAction(QStringLiteral("複製"), Label2);
  connect(copy_result, &QAction::triggered, this,
          [this] { QGuiApplication::clipboard()->setText(Label2->text()); });
  Label2->addAction(copy_result);
  Label2->setContextMenuPolicy(Qt::ActionsContextMenu);
  result_row_ = new QScrollArea(this);
  result_row_->setFrameShape(QFrame::NoFrame);
  // Scrolled with the mouse; Tab goes on from control to control as before.
  result_row_->setFocusPolicy(Qt::NoFocus);
  result_row_->setWidget(Label2);
  place(result_row_, 56, 48, 688 - 56 - kRightMargin, kResultRowHeight);
  // The row lays out its viewport only when shown or asked; asked now, the
  // label stands where it is shown before the window is.
  QEvent layout_request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(result_row_, &layout_request);
  place_label(Label3, 16, 112, 42, 16);
  place_label(Label4, 160, 112, 56, 16);
  place_label(Label5, 288, 112, 70, 16);
  place_label(Label6, 16, 16, 31, 16);
  place_label(Label7, 16, 48, 31, 16);
  place_label(Label1, 424, 112, 56, 16);

  Button1 = new QPushButton(QStringLiteral("Button1"), this);
  place(Button1, 24, 400, 75, 25);
  // A focused button answers Enter as well as Space.
  Button1->setAutoDefault(true);

  ListBox1 = new QListWidget(this);
  ListBox2 = new QListWidget(this);
  ListBox3 = new QListWidget(this);
  for (QListWidget* list : {ListBox1, ListBox2, ListBox3}) {
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
  }
  ListBox1->addItems(FromUtf8(tables.sources));
  ListBox2->addItems(FromUtf8(tables.replacements));
  ListBox3->addItems(FromUtf8(tables.non_conversion));
  for (QListWidget* list : {ListBox1, ListBox2, ListBox3}) {
    for (int i = 0; i < list->count(); ++i) list->item(i)->setSizeHint(QSize(1, px(16)));
  }
  place(ListBox1, 16, 136, 129, 177);
  place(ListBox2, 152, 136, 129, 177);
  place(ListBox3, 288, 136, 129, 177);

  CheckBox1 = new QCheckBox(QStringLiteral("以不轉換字串在原文最後一個位置的值之後起才開始轉換"), this);
  place(CheckBox1, 16, 80, 377, 17);

  Memo1 = new QPlainTextEdit(this);
  place(Memo1, 424, 136, 257, 305);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to Edit1, as in every other control of the window.
  Memo1->setTabChangesFocus(true);

  Edit1 = new QLineEdit(FromUtf8(addrconv::SampleAddress(addrconv::Encoding::kUtf8)), this);
  Edit1->setMaxLength(std::numeric_limits<int>::max());
  Edit1->setCursorPosition(0);
  place(Edit1, 56, 12, 585, 24);

  // The field names, so that tools and tests can find each control by name.
  const std::pair<QWidget*, const char*> names[] = {
      {Label2, "Label2"}, {Button1, "Button1"}, {ListBox1, "ListBox1"}, {ListBox2, "ListBox2"},
      {ListBox3, "ListBox3"}, {CheckBox1, "CheckBox1"}, {Label3, "Label3"}, {Label4, "Label4"},
      {Label5, "Label5"}, {Label6, "Label6"}, {Label7, "Label7"}, {Memo1, "Memo1"},
      {Edit1, "Edit1"}, {Label1, "Label1"}};
  for (const auto& [control, name] : names) control->setObjectName(QLatin1StringView(name));
  setObjectName(QStringLiteral("Form1"));

  setTabOrder(Button1, ListBox1);
  setTabOrder(ListBox1, ListBox2);
  setTabOrder(ListBox2, ListBox3);
  setTabOrder(ListBox3, CheckBox1);
  setTabOrder(CheckBox1, Memo1);
  setTabOrder(Memo1, Edit1);
  Button1->setFocus();

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  // toggled comes with every change: mouse, keyboard and setChecked alike.
  connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
  // Enter after typing an address converts it, as the window's one action.
  connect(Edit1, &QLineEdit::returnPressed, Button1, &QPushButton::click);

  FormCreate();
}

qreal TForm1::DensityScale(const QScreen* screen) {
  return screen == nullptr ? 1.0 : screen->logicalDotsPerInch() / kDesignPixelsPerInch;
}

void TForm1::FormCreate() { FOptions = {addrconv::coReplaceAll}; }

void TForm1::CheckBox1Click() {
  if (CheckBox1->isChecked()) {
    FOptions.Include(addrconv::coAfterLastNonConversion);
  } else {
    FOptions.Exclude(addrconv::coAfterLastNonConversion);
  }
}

void TForm1::Button1Click() {
  const QStringList sources = Items(ListBox1);
  const QStringList replacements = Items(ListBox2);
  const QStringList non_conversion = Items(ListBox3);
  const QString input = Edit1->text();
  Label2->setText(ConvertText(input, sources, replacements, non_conversion, FOptions));
  // The result label grows and shrinks with its caption; its row scrolls
  // when it outgrows the row, and a new result is shown from its start.
  Label2->resize(Label2->sizeHint().expandedTo(QSize(1, 1)));
  result_row_->horizontalScrollBar()->setValue(0);
  result_row_->verticalScrollBar()->setValue(0);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int right = event->size().width() - qRound(kRightMargin * scale_);
  result_row_->resize(qMax(0, right - result_row_->x()), result_row_->height());
}

QString TForm1::ConvertText(const QString& Input, const QStringList& Sources,
                            const QStringList& Replacements, const QStringList& NonConversion,
                            addrconv::TConvertOptions Options) {
  const std::string input = Input.toStdString();
  const std::vector<std::string> sources = ToUtf8(Sources);
  const std::vector<std::string> replacements = ToUtf8(Replacements);
  const std::vector<std::string> non_conversion = ToUtf8(NonConversion);
  addrconv::CappedTrace trace;
  const addrconv::ConvertResult result =
      addrconv::ConvertText(input, sources, replacements, non_conversion, Options,
                            addrconv::Encoding::kUtf8, &trace);
  if (!result.ok()) {
    ShowMessageBox(this, FromUtf8(addrconv::kCountMismatchMessage),
                   FromUtf8(addrconv::kErrorCaption));
    return QString();
  }
  Memo1->setPlainText(FromUtf8(trace.Text()));
  return FromUtf8(result.text);
}
