/*
 * Lays out the detail dialog at fixed pixel positions: a raised header with three captioned field
 * texts, a bordered panel with the biography memo and a framed picture box, and a bordered panel
 * with the navigator. Each data-aware control receives its field name when it is constructed and
 * is bound to a data window only through SetDataWindow. The navigator alone receives the error
 * handler. Status tips go on to the parent window.
 */
#include "app/Unit2.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusTipEvent>

namespace {

QFont Tahoma(int PixelSize, bool Bold = false, bool Italic = false) {
  QFont f("Tahoma");
  f.setPixelSize(PixelSize);
  f.setBold(Bold);
  f.setItalic(Italic);
  return f;
}

// A panel with a lowered inner bevel inside a border of BorderWidth pixels.
QFrame *Panel(QWidget *Parent, const char *Name, const QRect &Geometry, int BorderWidth) {
  auto *outer = new QFrame(Parent);
  outer->setObjectName(Name);
  outer->setGeometry(Geometry);
  // With a border, the outer frame stays plain and a sunken bevel sits inset; example: 654x327
  // with border 5 gives a 644x317 bevel at (5,5).
  if (BorderWidth > 0) {
    auto *bevel = new QFrame(outer);
    bevel->setObjectName(QString(Name) + "Bevel");
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(BorderWidth, BorderWidth, Geometry.width() - 2 * BorderWidth,
                       Geometry.height() - 2 * BorderWidth);
  } else {
    outer->setFrameShape(QFrame::Panel);
    outer->setFrameShadow(QFrame::Sunken);
  }
  return outer;
}

QLabel *Caption(QWidget *Parent, const char *Name, int X, int Y, const char *Text) {
  auto *l = new QLabel(QString::fromUtf8(Text), Parent);
  l->setObjectName(Name);
  l->move(X, Y);
  l->adjustSize();
  return l;
}

// The control shows Field of whichever data window SetDataWindow later binds to it.
TDBText *FieldText(QWidget *Parent, const char *Name, int X, int Y, const char *Field, bool Italic) {
  auto *t = new TDBText(Field, Parent);
  t->setObjectName(Name);
  t->setFont(Tahoma(15, true, Italic));
  t->move(X, Y);
  return t;
}

} // namespace

TForm2::TForm2(QWidget *Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName("Form2");
  setWindowTitle(QString::fromUtf8(" Találat:"));
  setFont(Tahoma(11));
  setFixedSize(654, 528);

  // Names and dates.
  auto *panel1 = new QFrame(this);
  panel1->setObjectName("Panel1");
  panel1->setGeometry(0, 0, 654, 129);
  panel1->setFrameShape(QFrame::StyledPanel);
  panel1->setFrameShadow(QFrame::Raised);
  // Captions set no font of their own, so they inherit this one and appear bold italic at 15
  // pixels.
  panel1->setFont(Tahoma(15, true, true));
  Caption(panel1, "Label1", 16, 16, "Név:");
  Caption(panel1, "Label3", 16, 56, "Született:");
  Caption(panel1, "Label4", 16, 83, "Elhalálozott:");
  FText1 = FieldText(panel1, "DBText1", 152, 16, "NEV", true);
  FText3 = FieldText(panel1, "DBText3", 152, 56, "SZULETETT", false);
  FText4 = FieldText(panel1, "DBText4", 152, 83, "ELHUNYT", false);

  // Biography and portrait.
  QFrame *panel2 = Panel(this, "Panel2", QRect(0, 130, 654, 327), 5);
  FMemo1 = new TDBMemo("ELETRAJZ", panel2);
  FMemo1->setObjectName("DBMemo1");
  FMemo1->setGeometry(16, 16, 313, 289);
  auto *panel3 = new QFrame(panel2);
  panel3->setObjectName("Panel3");
  panel3->setGeometry(344, 16, 289, 289);
  panel3->setFrameShape(QFrame::Panel);
  panel3->setFrameShadow(QFrame::Sunken);
  // Fills the margin around the picture box with the palette's Base colour.
  panel3->setBackgroundRole(QPalette::Base); // the window background colour
  panel3->setAutoFillBackground(true);
  FImage1 = new TPictureBox(panel3);
  FImage1->setObjectName("Image1");
  FImage1->setGeometry(8, 8, 273, 273);

  // Navigator.
  QFrame *panel4 = Panel(this, "Panel4", QRect(0, 457, 654, 72), 5);
  FNavigator = new TDBNavigator(panel4);
  FNavigator->setObjectName("DBNavigator2");
  FNavigator->setGeometry(16, 15, 615, 42);
  panel2->raise();

  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

bool TForm2::event(QEvent *Event) {
  // Forwarded only when the dialog has a parent; otherwise QDialog handles the event itself.
  if (Event->type() == QEvent::StatusTip && parentWidget())
    return QCoreApplication::sendEvent(parentWidget(), Event);
  return QDialog::event(Event);
}

// Passing null unbinds every control, as the main window does before its query goes.
void TForm2::SetDataWindow(TDataWindow *Window) {
  FText1->SetDataWindow(Window);
  FText3->SetDataWindow(Window);
  FText4->SetDataWindow(Window);
  FMemo1->SetDataWindow(Window);
  FNavigator->SetDataWindow(Window);
}

void TForm2::SetErrorHandler(const std::function<void(const QString &)> &Handler) {
  FNavigator->SetErrorHandler(Handler);
}
