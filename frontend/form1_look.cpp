// The optional skin and the mouse pointers.

#include "form1.h"

namespace corvanta {

void Form1::ApplySkin()
{
    // Optional skin from x/o.cjs: not built yet.
}

// Pointer rules: not built yet.
void Form1::Form_MouseMove() {}
void Form1::PushButton1_MouseMove() {}
void Form1::PushButton2_MouseMove() {}
void Form1::PushButton3_MouseMove() {}
void Form1::PushButton4_MouseMove() {}
void Form1::PushButton5_MouseMove() {}
void Form1::PushButton6_MouseMove() {}
void Form1::Frame1_MouseMove() {}
void Form1::Frame2_MouseMove() {}
void Form1::Frame3_MouseMove() {}
void Form1::Text1_MouseMove() {}
void Form1::IncludeSubDirCheck_MouseMove() {}
void Form1::ListView1_MouseMove() {}

} // namespace corvanta
