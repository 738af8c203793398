/*
 * Holds the text of every option line the "uci" reply advertises, one string per option giving its
 * type, default and range, in a fixed order.
 */
#include "shell/options.h"

namespace pelgo {

// The array has exactly kOptionCount entries: an extra line fails to compile, while a missing one
// leaves a null pointer at the end. The Hash default of 192 matches kDefaultHashMb.
const char* const kOptionLines[kOptionCount] = {
    "option name Hash type spin default 192 min 1 max 262144",
    "option name Threads type spin default 1 min 1 max 512",
    "option name Ponder type check default true",
    "option name MultiPV type spin default 1 min 1 max 24",
    "option name NoAdvanceDraw type check default true",
    "option name RepetitionDraw type check default true",
    "option name TacticalBudget type spin default 0 min 0 max 64",
    "option name LmrClamp type check default true",
    "option name EvalFile type string default",
    "option name UseNNUE type check default true",
    "option name SharedTT type check default false",
    "option name LaneDiversity type spin default 100 min 0 max 100",
    "option name NnueScale type spin default 80 min 10 max 300",
    "option name NnueBlend type spin default 85 min 0 max 100",
    "option name TablebasePath type string default",
    "option name EvalNoise type spin default 0 min 0 max 600",
    "option name NoiseSeed type spin default 0 min 0 max 2147483647",
};

}  // namespace pelgo
