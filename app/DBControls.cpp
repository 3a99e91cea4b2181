/*
 * Implements the data-aware controls and the picture helpers. Each control binds to a TDataWindow
 * through a TFieldLink, which reruns the control's update on DataChange, ActiveChanged and the
 * window's destruction, and also once at binding time. The text label and the memo read the
 * current row through CurrentText, which turns a closed window or a failed read into empty text.
 * The navigator enables its buttons from AtFirst and AtLast, forwards clicks to the window's moves
 * and hands any exception to its error handler. DecodePicture and TPictureBox stand apart from the
 * data binding: one decodes bytes by their content, the other shows the image unscaled.
 */
#include "app/DBControls.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

#include <exception>

// ---------------------------------------------------------------- field link

void TFieldLink::Set(QObject *Control, TDataWindow *Window, std::function<void()> Update) {
  // The old connections are dropped first, so rebinding, or binding to null, leaves no earlier
  // window calling this control's update.
  QObject::disconnect(FChange);
  QObject::disconnect(FActive);
  QObject::disconnect(FGone);
  FWindow = Window;
  if (Window) {
    // The control is the context object, so these connections also end when the control itself is
    // destroyed.
    FChange = QObject::connect(Window, &TDataWindow::DataChange, Control, Update);
    FActive = QObject::connect(Window, &TDataWindow::ActiveChanged, Control, Update);
    // The control also updates when the window object goes away.
    FGone = QObject::connect(Window, &QObject::destroyed, Control, Update);
  }
  // Runs once immediately, so the control shows the current state without waiting for the next
  // notification.
  Update();
}

namespace {

// The text of Field in the current row; empty when closed, without rows or
// when the value cannot be read (painting a control raises nothing).
QString CurrentText(TDataWindow *Window, const QString &Field) {
  if (!Window || !Window->Active())
    return {};
  // Every exception type is swallowed here, not just std::exception.
  try {
    return Window->Text(Field);
  } catch (...) {
    return {};
  }
}

} // namespace

// ---------------------------------------------------------------- text

TDBText::TDBText(const QString &Field, QWidget *Parent) : QLabel(Parent), FField(Field) {}

void TDBText::SetDataWindow(TDataWindow *Window) {
  FLink.Set(this, Window, [this] { Update(); });
}

void TDBText::Update() {
  setText(CurrentText(FLink.Window(), FField));
  // Resizes the label to fit the new text.
  adjustSize();
}

// ---------------------------------------------------------------- memo

TDBMemo::TDBMemo(const QString &Field, QWidget *Parent) : QPlainTextEdit(Parent), FField(Field) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TDBMemo::SetDataWindow(TDataWindow *Window) {
  FLink.Set(this, Window, [this] { Update(); });
}

void TDBMemo::Update() {
  QString text = CurrentText(FLink.Window(), FField);
  // CR LF is replaced before a lone CR. For example, "a\r\nb" becomes "a\nb"; in the reverse order
  // it would become "a\n\nb", with an extra empty line.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // The same text again (another notification of the same row) keeps the
  // reader's scroll position.
  if (text != toPlainText())
    setPlainText(text);
}

// ---------------------------------------------------------------- navigator

namespace {

// The buttons' 16 x 16 glyphs, drawn rather than taken from a theme so that
// they look the same everywhere.
QIcon NavigatorGlyph(TDBNavigator::TNavButton Which, const QColor &Color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Color);
  // Draws a filled triangle with its tip at (Tip, 8) and a vertical base at x = Base from y 3 to
  // 13. When Tip < Base it points left, as in triangle(4, 11); when Tip > Base it points right, as
  // in triangle(12, 5).
  auto triangle = [&](qreal Tip, qreal Base) {
    QPainterPath path;
    path.moveTo(Tip, 8);
    path.lineTo(Base, 3);
    path.lineTo(Base, 13);
    path.closeSubpath();
    p.drawPath(path);
  };
  switch (Which) {
  case TDBNavigator::nvFirst:
    p.drawRect(QRectF(3, 3, 2, 10));
    triangle(5, 12);
    break;
  case TDBNavigator::nvPrior:
    triangle(4, 11);
    break;
  case TDBNavigator::nvNext:
    triangle(12, 5);
    break;
  case TDBNavigator::nvLast:
    triangle(11, 4);
    p.drawRect(QRectF(11, 3, 2, 10));
    break;
  case TDBNavigator::nvRefresh: {
    p.setPen(QPen(Color, 2));
    p.setBrush(Qt::NoBrush);
    // Angles are given in sixteenths of a degree: the arc starts at the top (90°) and runs 270°
    // counter-clockwise. This leaves the top-right quarter open for the arrowhead drawn below.
    p.drawArc(QRectF(3, 3, 10, 10), 90 * 16, 270 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Color);
    QPainterPath head;
    head.moveTo(8, 0.5);
    head.lineTo(12, 4);
    head.lineTo(8, 7.5);
    head.closeSubpath();
    p.drawPath(head);
    break;
  }
  }
  p.end();
  QIcon icon;
  icon.addPixmap(pixmap, QIcon::Normal);
  QPixmap grey(16, 16);
  grey.fill(Qt::transparent);
  QPainter g(&grey);
  // The disabled state is the same glyph at 35% opacity.
  g.setOpacity(0.35);
  g.drawPixmap(0, 0, pixmap);
  g.end();
  icon.addPixmap(grey, QIcon::Disabled);
  return icon;
}

} // namespace

TDBNavigator::TDBNavigator(QWidget *Parent) : QWidget(Parent) {
  // Each hint holds the tooltip before the '|' and the status tip after it. The entries follow the
  // order of TNavButton, because the loop index is cast to that enum.
  const struct {
    const char *name;
    const char *hint;
  } buttons[kButtons] = {
      {"First", "Első rekord|Első rekord !"},
      {"Prior", "Előző rekord|Előző rekord !"},
      {"Next", "Következő rekord|Következő rekord !"},
      {"Last", "Utolsó rekord|Utolsó rekord !"},
      {"Refresh", "Frissítés|Frissítés !"},
  };
  for (int i = 0; i < kButtons; ++i) {
    auto *b = new QToolButton(this);
    const QString hint = QString::fromUtf8(buttons[i].hint);
    // If the '|' is missing, bar is -1: left(-1) then returns the whole text and mid(0) returns it
    // too, so both tips are the full hint.
    const auto bar = hint.indexOf('|');
    b->setObjectName(buttons[i].name);
    b->setToolTip(hint.left(bar));
    b->setStatusTip(hint.mid(bar + 1));
    b->setIcon(NavigatorGlyph(static_cast<TNavButton>(i), QColor(0x20, 0x20, 0x20)));
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::NoFocus);
    // Buttons start disabled until SetDataWindow runs UpdateButtons.
    b->setEnabled(false);
    // The index i is captured by value, so each button keeps its own TNavButton.
    connect(b, &QToolButton::clicked, this, [this, i] { Click(static_cast<TNavButton>(i)); });
    FButtons[static_cast<size_t>(i)] = b;
  }
}

void TDBNavigator::resizeEvent(QResizeEvent *Event) {
  QWidget::resizeEvent(Event);
  // Equal widths; the remainder goes to the first buttons.
  const int w = width() / kButtons;
  int rest = width() - w * kButtons;
  int x = 0;
  for (QToolButton *b : FButtons) {
    // For example, a width of 103 gives w = 20 and rest = 3, so the widths are 21, 21, 21, 20 and
    // 20.
    const int bw = w + (rest-- > 0 ? 1 : 0);
    b->setGeometry(x, 0, bw, height());
    x += bw;
  }
}

void TDBNavigator::SetDataWindow(TDataWindow *Window) {
  FLink.Set(this, Window, [this] { UpdateButtons(); });
}

void TDBNavigator::UpdateButtons() {
  TDataWindow *w = FLink.Window();
  // Without a window, or while it is closed, every button is disabled. Because AtFirst and AtLast
  // are both true without rows, an open but empty result disables the four moves and leaves only
  // refresh enabled.
  const bool active = w && w->Active();
  const bool back = active && !w->AtFirst();
  const bool forward = active && !w->AtLast();
  Button(nvFirst)->setEnabled(back);
  Button(nvPrior)->setEnabled(back);
  Button(nvNext)->setEnabled(forward);
  Button(nvLast)->setEnabled(forward);
  Button(nvRefresh)->setEnabled(active);
}

void TDBNavigator::Click(TNavButton Which) {
  TDataWindow *w = FLink.Window();
  // The enabled check makes a programmatic Click behave like a real click: a disabled button does
  // nothing.
  if (!w || !Button(Which)->isEnabled())
    return;
  try {
    switch (Which) {
    case nvFirst:
      w->First();
      break;
    case nvPrior:
      w->MoveBy(-1);
      break;
    case nvNext:
      w->MoveBy(1);
      break;
    case nvLast:
      w->Last();
      break;
    case nvRefresh:
      w->Refresh();
      break;
    }
  } catch (const std::exception &e) {
    if (FOnError)
      FOnError(QString::fromUtf8(e.what()));
  } catch (...) {
    if (FOnError)
      FOnError(QStringLiteral("Unknown error"));
  }
  // Runs after a failure as well, so the buttons match wherever the window ended up.
  UpdateButtons();
}

// ---------------------------------------------------------------- picture

QImage DecodePicture(const QByteArray &Bytes) {
  QBuffer buffer;
  buffer.setData(Bytes);
  // The bytes are read from memory with no file name, so the format comes from the content alone.
  // autoTransform applies orientation metadata such as an EXIF rotation.
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  // A null image is the reader's only failure signal, and errorString gives the reason that is
  // passed on to the exception.
  if (image.isNull()) {
    QString reason = reader.errorString();
    throw EPictureError(QStringLiteral("The picture cannot be shown: %1").arg(reason).toStdString());
  }
  return image;
}

TPictureBox::TPictureBox(QWidget *Parent) : QLabel(Parent) {
  setAlignment(Qt::AlignCenter);
  // The pixmap keeps its natural size; with centred alignment, a picture larger than the box is
  // cut equally on both sides.
  setScaledContents(false);
}

void TPictureBox::SetPicture(const QImage &Image) { setPixmap(QPixmap::fromImage(Image)); }

void TPictureBox::ClearPicture() { clear(); }

// True before any picture has been set and after ClearPicture; in that case PictureSize returns an
// invalid QSize.
bool TPictureBox::IsEmpty() const { return pixmap().isNull(); }

QSize TPictureBox::PictureSize() const { return pixmap().isNull() ? QSize() : pixmap().size(); }
