// Reads arbitrary bytes as a static library (".brl"): the reader must refuse
// or rebuild, never read outside its buffers; afterwards every syntax node
// it made must be back in the node pool.
#include <cstdint>
#include <cstdlib>

#include "astnode.h"
#include "nystream.h"
#include "sourceprocessor.h"
#include "staticlibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        SourceRegistry registry;
        AstNode root;
        nystl::nyByteStream view(data, size);
        readLibraryFile(view, int64_t(size), registry, root, 0);
    }
    if (nodePoolLiveCount() != 0) abort();
    return 0;
}
