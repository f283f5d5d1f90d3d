/*
 * Runs a stack-allocated message box in a nested event loop.
 */
#include "MessageBox.h"

#include <QMessageBox>

void ShowMessageBox(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  // The default, Qt::AutoText, would render tag-like text as rich text.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}
