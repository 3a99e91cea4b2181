// Unit2: the detail window "Form2" (portrait and biography of the current
// person). It is created hidden at start and shown from the lexicon's grid.
// Window thread only.
#pragma once

#include <QDialog>

class TForm2 : public QDialog {
  Q_OBJECT
public:
  explicit TForm2(QWidget *Parent = nullptr);
};
