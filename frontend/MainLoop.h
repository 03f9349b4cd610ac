// quarvel's main loop: one pass per frame runs the emulation for the wall-clock time that
// passed, maps the host's input, draws a changed screen, runs a pending console command, serves
// a suspended system call and polls the GDB stub.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "frontend/FrameTiming.h"
#include "frontend/MainWindow.h"

struct FrontendContext;
class GdbStub;

// The SDL window with its renderer and the MainWindow drawn into them.
struct FrontendWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<MainWindow> mainWindow;
    uint32_t screenLayout = 0;

    // (Re)builds everything for the layout; false when SDL cannot make the window.
    bool Open(uint32_t layout, bool smallWindow, const MillisecondClock& clock);
    // Releases the MainWindow before the renderer and the window.
    void Close();
};

// Serves the pending suspension of the emulated processor, if any: the clipboard through SDL,
// the network kinds through the proxy client.
void ServeSuspension();

// One frame; false when the loop must end (window closed, console exit). A window that cannot be
// rebuilt for a new screen layout sets `failed`.
bool RunFrame(FrontendWindow& window, bool smallWindow, FrontendContext& context, GdbStub* gdbStub,
              const MillisecondClock& clock, bool& failed);

// Runs frames until the window is closed or the console asks to quit. Returns the exit status:
// 0, or 1 when the window could not be rebuilt.
int RunMainLoop(FrontendWindow& window, bool smallWindow, FrontendContext& context, GdbStub* gdbStub,
                const MillisecondClock& clock);
