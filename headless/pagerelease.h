#pragma once

#include <QByteArray>

namespace corvanta {

// Gives back the memory pages of bytes that lie in the program's own file (a helper it
// carries, once written out): they are read again from the file if ever needed, and no longer
// count as the program's memory.
void releaseCarriedPages(const QByteArray& bytes);

} // namespace corvanta
