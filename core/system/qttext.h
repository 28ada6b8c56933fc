#pragma once

// The names and lines that the exchange files and the extractor's protocol share are plain C++
// (std::string_view, UTF-8): the one way core turns them into Qt's types.

#include <QByteArray>
#include <QString>
#include <string_view>

namespace corvanta::core {

inline QString qtText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

inline QByteArray qtBytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace corvanta::core
