// Lists arbitrary bytes as a program image: the lister must end in a listing
// or a refusal, never read outside the bytes it was given.
#include <cstdint>
#include <cstring>
#include <memory>

#include "lister.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: the fuzzer's buffer may have room after its end.
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(image.get(), data, size);
    ImageLister lister(image.get(), size);
    nystl::nystring listing;
    lister.listImage(listing);
    return 0;
}
