// A program that does nothing until it is ended, for tests that find and end processes by name.
// It ends by itself after two minutes so that a test that dies cannot leave it behind for long.

#include <unistd.h>

int main() {
    ::alarm(120);
    for (;;) {
        ::pause();
    }
}
