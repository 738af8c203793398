// Opening data files named from outside (a network file, tablebase files) without
// trusting what stands at the path.
#pragma once

#include <cstdio>
#include <string>

namespace pelgo {

// Opens path for binary reading only when it is a regular file. Anything else (a FIFO,
// a device, a directory, a socket) gives nullptr without blocking: opening a FIFO with
// no writer, or reading one, would otherwise hold the calling thread for good.
std::FILE* openRegularFile(const std::string& path);

}  // namespace pelgo
