#include "frontend/Commands.h"

#include <array>

namespace {

const std::array kCommands = {
    cli::Command{"save-image", "save-image <image_file> [card_image_file]", "Save image file.",
                 "\nWrite a image (save state) file to disk. A file for writing an image of a\n"
                 "mounted card can be specified as second argument. If save state and card\n"
                 "image are written simultaneously, Quarvel will be able to restore the\n"
                 "mounted image on load (if the image is specified with --mount on launch).",
                 CmdSaveImage},
    cli::Command{"save-card", "save-card <image>", "Save card image.", nullptr, CmdSaveCard},
};

}  // namespace

std::span<const cli::Command> QuarvelCommands() { return kCommands; }
