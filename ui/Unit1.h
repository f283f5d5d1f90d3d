// The main window: the input address, the three tables, the option that keeps
// the front of the address, the result and the conversion trace.
#pragma once

#include <QStringList>
#include <QWidget>

#include "addrconv/conversion.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QScreen;

// The controls are public so that tests can drive them; the options and the
// conversion are the window's own. The layout is given in pixels at 120
// pixels per inch and scaled once, when the window is created.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Lays the window out for the density of the primary screen.
  explicit TForm1(QWidget* parent = nullptr);
  // Lays the window out at `scale` times the 120-ppi pixels.
  explicit TForm1(qreal scale, QWidget* parent = nullptr);

  // Logical dots per inch of `screen` over 120; 1 without a screen.
  static qreal DensityScale(const QScreen* screen);

  QLabel* Label2;
  QPushButton* Button1;
  QListWidget* ListBox1;
  QListWidget* ListBox2;
  QListWidget* ListBox3;
  QCheckBox* CheckBox1;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QPlainTextEdit* Memo1;
  QLineEdit* Edit1;
  QLabel* Label1;

  // One conversion of Edit1's text with the tables in the list boxes; the
  // result goes to Label2 and the trace to Memo1.
  void Button1Click();
  // Follows CheckBox1 into FOptions; runs on every change of its state.
  void CheckBox1Click();
  // Sets FOptions to exactly {coReplaceAll}.
  void FormCreate();

 protected:
  // Keeps the result's row as wide as the window.
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Converts `Input`, writing the trace into Memo1. Shows the error box and
  // returns "" when the pair lists differ in length; Memo1 is then left
  // alone.
  QString ConvertText(const QString& Input, const QStringList& Sources,
                      const QStringList& Replacements, const QStringList& NonConversion,
                      addrconv::TConvertOptions Options);

  // Label2's row: a result longer or taller than the row scrolls here
  // instead of running under the controls below it or off the window.
  QScrollArea* result_row_ = nullptr;
  addrconv::TConvertOptions FOptions;
  qreal scale_;
};
