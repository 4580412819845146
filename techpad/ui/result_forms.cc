#include "techpad/ui/result_forms.h"

namespace gate {

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Результат поручения"));
  setModal(true);
}

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Результат обслуживания"));
  setModal(true);
}

}  // namespace gate
