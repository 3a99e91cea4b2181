// DBControls: the small data-aware controls of the detail window — a text
// label and a read-only memo that show one field of the current row, the
// record navigator with its five buttons — and the picture box with the
// portrait decoder.
//
// Each control follows its TDataWindow's DataChange and ActiveChanged
// notifications; none of them changes data. The navigator's moves catch
// what the dataset raises and hand it to the error handler given with
// SetErrorHandler.
//
// Thread-safety: window thread only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <stdexcept>

#include "app/DataWindow.h"

class QToolButton;

// Binding of a control to one field of a data window.
class TFieldLink {
public:
  void Set(QObject *Control, TDataWindow *Window, std::function<void()> Update);
  TDataWindow *Window() const { return FWindow; }

private:
  QPointer<TDataWindow> FWindow;
  QMetaObject::Connection FChange, FActive, FGone;
};

// A label showing the text of a field, sized to its text.
class TDBText : public QLabel {
  Q_OBJECT
public:
  TDBText(const QString &Field, QWidget *Parent = nullptr);
  void SetDataWindow(TDataWindow *Window);
  const QString &Field() const { return FField; }

private:
  void Update();
  QString FField;
  TFieldLink FLink;
};

// A read-only, word-wrapped memo of a text field with a vertical scroll bar
// only. Stored CR LF line breaks show as line breaks.
class TDBMemo : public QPlainTextEdit {
  Q_OBJECT
public:
  TDBMemo(const QString &Field, QWidget *Parent = nullptr);
  void SetDataWindow(TDataWindow *Window);
  const QString &Field() const { return FField; }

private:
  void Update();
  QString FField;
  TFieldLink FLink;
};

// The record navigator: first, prior, next, last and refresh, side by side
// over the whole width. First and prior are disabled on the first row, next
// and last on the last one (and all four without rows); refresh is enabled
// while the dataset is open.
class TDBNavigator : public QWidget {
  Q_OBJECT
public:
  enum TNavButton { nvFirst, nvPrior, nvNext, nvLast, nvRefresh };
  static constexpr int kButtons = 5;

  explicit TDBNavigator(QWidget *Parent = nullptr);
  void SetDataWindow(TDataWindow *Window);
  void SetErrorHandler(std::function<void(const QString &)> Handler) { FOnError = std::move(Handler); }
  QToolButton *Button(TNavButton Which) const { return FButtons[static_cast<size_t>(Which)]; }
  // Presses a button as a click would.
  void Click(TNavButton Which);

protected:
  void resizeEvent(QResizeEvent *Event) override;

private:
  void UpdateButtons();
  std::array<QToolButton *, kButtons> FButtons{};
  TFieldLink FLink;
  std::function<void(const QString &)> FOnError;
};

// A picture that cannot be decoded.
class EPictureError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Decodes a picture by its content (JPEG, GIF and the other formats Qt
// reads); raises EPictureError with the decoder's reason otherwise.
QImage DecodePicture(const QByteArray &Bytes);

// A picture box: the picture centred, never scaled, cut at the edges.
class TPictureBox : public QLabel {
  Q_OBJECT
public:
  explicit TPictureBox(QWidget *Parent = nullptr);
  void SetPicture(const QImage &Image);
  void ClearPicture();
  bool IsEmpty() const;
  QSize PictureSize() const;
};
