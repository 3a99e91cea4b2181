// AppEnvironment: what the lexicon's windows ask of the platform — the
// embedded resource, message and question boxes, opening addresses, ending
// the program and the file system. Tests replace it to drive the windows
// without dialogs. Used on the window thread only.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <string>
#include <vector>

class QDialog;
class QWidget;

class TAppEnvironment {
public:
  virtual ~TAppEnvironment() = default;

  // Reads the program resource Name; false when it is missing or unreadable.
  virtual bool ReadResource(const std::string &Name, std::vector<uint8_t> &Bytes);
  // Modal message box with an OK button; the caption is the application title.
  virtual void ShowMessage(QWidget *Parent, const QString &Text);
  // The application's general error box for an error nobody else handled.
  virtual void ShowError(QWidget *Parent, const QString &Text);
  // Question box with Yes and No, no icon; true for Yes.
  virtual bool AskYesNo(QWidget *Parent, const QString &Caption, const QString &Text);
  // Shows Dialog modally; the owner is disabled until it closes.
  virtual int ShowModal(QDialog *Dialog);
  // Opens a document or address with the desktop's default handler; the
  // result is ignored.
  virtual void OpenDocument(const QUrl &Url);
  // Ends the event loop with ExitCode (the close handler does not run).
  virtual void RequestEnd(int ExitCode);
  // The current working directory, absolute, without trailing separator.
  virtual QString CurrentDirectory();
  // True when Path exists (links followed).
  virtual bool FileExists(const QString &Path);
};

// The bytes of the embedded resource "Resource_1".
std::vector<uint8_t> EmbeddedResource1();
