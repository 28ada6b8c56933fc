#include <cstdio>

int main()
{
    std::puts("Usage: Unzip ARCHIVE [-d DIR] [-o] [-l] [-q] [-h]");
    return 0;
}
