#pragma once

// The two modal dialogs of the technician program, created at start-up after
// the main window: `TForm3` "Результат поручения" (an assignment's result)
// and `TForm4` "Результат обслуживания" (the result of maintenance). Their
// contents come with the pages that open them. Window thread only.

#include <QDialog>

namespace gate {

class TForm3 : public QDialog {
 public:
  explicit TForm3(QWidget* parent = nullptr);
};

class TForm4 : public QDialog {
 public:
  explicit TForm4(QWidget* parent = nullptr);
};

}  // namespace gate
