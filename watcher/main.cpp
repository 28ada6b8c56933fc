#include "watcher.h"

int main()
{
    return corvanta::watcher::Watcher::Main();
}
