#include "app/Unit2.h"

TForm2::TForm2(QWidget *Parent) : QDialog(Parent) {
  setObjectName("Form2");
  setWindowTitle(" Orvellan:");
}
