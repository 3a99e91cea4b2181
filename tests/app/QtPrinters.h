// Readable Qt values in test failure messages.
#pragma once

#include <QSize>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &Value, std::ostream *Out) { *Out << '"' << Value.toStdString() << '"'; }
inline void PrintTo(const QSize &Value, std::ostream *Out) { *Out << Value.width() << "x" << Value.height(); }
