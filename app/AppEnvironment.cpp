/*
 * Implements the platform calls of TAppEnvironment with Qt: the embedded resource copied from two
 * linked symbols, modal message and question boxes, opening URLs with the desktop handler, ending
 * the event loop, the working directory and file checks. Every method is virtual, so a replacement
 * object can take over any of these calls.
 */
#include "app/AppEnvironment.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

// The two symbols bracket the resource: begin is its first byte and end is one past the last, so
// the vector copies exactly the range [begin, end).
extern "C" const unsigned char orvellan_resource_1_begin[];
extern "C" const unsigned char orvellan_resource_1_end[];

std::vector<uint8_t> EmbeddedResource1() {
  return std::vector<uint8_t>(orvellan_resource_1_begin, orvellan_resource_1_end);
}

bool TAppEnvironment::ReadResource(const std::string &Name, std::vector<uint8_t> &Bytes) {
  // Only the name "Resource_1" is served; any other name returns false and leaves Bytes as it was.
  if (Name != "Resource_1")
    return false;
  Bytes = EmbeddedResource1();
  return true;
}

void TAppEnvironment::ShowMessage(QWidget *Parent, const QString &Text) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), Text, QMessageBox::Ok, Parent);
  box.exec();
}

void TAppEnvironment::ShowError(QWidget *Parent, const QString &Text) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), Text, QMessageBox::Ok, Parent);
  box.exec();
}

bool TAppEnvironment::AskYesNo(QWidget *Parent, const QString &Caption, const QString &Text) {
  QMessageBox box(QMessageBox::NoIcon, Caption, Text, QMessageBox::Yes | QMessageBox::No, Parent);
  // Any result other than the Yes button counts as false.
  return box.exec() == QMessageBox::Yes;
}

int TAppEnvironment::ShowModal(QDialog *Dialog) { return Dialog->exec(); }

void TAppEnvironment::OpenDocument(const QUrl &Url) { QDesktopServices::openUrl(Url); }

void TAppEnvironment::RequestEnd(int ExitCode) { QCoreApplication::exit(ExitCode); }

QString TAppEnvironment::CurrentDirectory() {
  QString dir = QDir::currentPath();
  // Trailing slashes are trimmed, but a lone "/" survives because of the size check: "/home/"
  // becomes "/home", while "/" stays "/".
  while (dir.size() > 1 && dir.endsWith('/'))
    dir.chop(1);
  return dir;
}

bool TAppEnvironment::FileExists(const QString &Path) { return QFileInfo::exists(Path); }
