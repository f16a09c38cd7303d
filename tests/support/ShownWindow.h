#pragma once

#include "WindowFixture.h"

// alpha (PID 100) and beta (200), both started at 100, in a shown window.
inline FakeWindow<> shownWindow(TForm1::Reads reads = TForm1::Reads::OnWindowThread) {
    WindowSetup setup;
    setup.reads = reads;
    setup.shown = true;
    return FakeWindow<>({{100, "alpha"}, {200, "beta"}}, setup);
}
