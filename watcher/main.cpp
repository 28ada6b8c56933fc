#include <cstdio>

int main()
{
    std::puts("Corvanta Wrapper v1.0");
    return 0;
}
