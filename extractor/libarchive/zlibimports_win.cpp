// libarchive in the Windows prefix was built against zlib's DLL, and calls it through import
// pointers (__imp_*); the program links zlib in statically, so the pointers are given here, to
// the same functions.

#include <zlib.h>

extern "C" {
decltype(&crc32) __imp_crc32 = &crc32;
decltype(&inflate) __imp_inflate = &inflate;
decltype(&inflateEnd) __imp_inflateEnd = &inflateEnd;
decltype(&inflateReset) __imp_inflateReset = &inflateReset;
decltype(&inflateInit_) __imp_inflateInit_ = &inflateInit_;
decltype(&inflateInit2_) __imp_inflateInit2_ = &inflateInit2_;
decltype(&inflateSetDictionary) __imp_inflateSetDictionary = &inflateSetDictionary;
decltype(&deflate) __imp_deflate = &deflate;
decltype(&deflateEnd) __imp_deflateEnd = &deflateEnd;
decltype(&deflateReset) __imp_deflateReset = &deflateReset;
decltype(&deflateInit_) __imp_deflateInit_ = &deflateInit_;
decltype(&deflateInit2_) __imp_deflateInit2_ = &deflateInit2_;
}
