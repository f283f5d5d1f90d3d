// The application's modal message box: a text, a caption and one OK button.
#pragma once

#include <QString>

class QWidget;

// Shows the box modal to the whole application and returns once the user
// has closed it. Text and caption are shown as plain text, without an icon.
// While it is open the box is QApplication::activeModalWidget(), so a test
// can find it and press its OK button.
void ShowMessageBox(QWidget* parent, const QString& text, const QString& caption);
