// The call shapes: one typed call per argument count and arrangement of
// floating parameters, made by the compiler from templates so that the
// platform's own calling sequence puts every word in place (doubles in
// order into the floating registers, integers in order into the six
// integer registers and then onto the stack).
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "nativecall.h"

namespace quarnvm {

namespace {

constexpr int32_t SHAPE_MASKS = 32;

// Parameter j of a mask's shape is floating when, with L the position of
// the mask's highest set bit, j < L and bit L - 1 - j is set.  Masks 0 and
// 1 describe no floating parameter: the all-integer shape.
constexpr bool floatingParameter(uint32_t mask, size_t j) {
    if (mask < 2) return false;
    const size_t highest = size_t(std::bit_width(mask)) - 1;
    return j < highest && ((mask >> (highest - 1 - j)) & 1u) != 0;
}

template <bool Floating>
using Word = std::conditional_t<Floating, double, int64_t>;

template <class T>
T wordAs(uint64_t word) {
    if constexpr (std::is_same_v<T, double>) {
        double d;
        std::memcpy(&d, &word, sizeof d);
        return d;
    } else {
        return int64_t(word);
    }
}

// The function is foreign: its real type is the module's, which the
// function-type check of the sanitizer cannot know.
#if defined(__clang__)
#define QUARN_FOREIGN_CALL __attribute__((no_sanitize("function")))
#else
#define QUARN_FOREIGN_CALL
#endif

template <class R, uint32_t Mask, size_t... J>
QUARN_FOREIGN_CALL R callShape(void* function, const uint64_t* words, std::index_sequence<J...>) {
    using Fn = R (*)(Word<floatingParameter(Mask, J)>...);
    return reinterpret_cast<Fn>(function)(wordAs<Word<floatingParameter(Mask, J)>>(words[J])...);
}

template <class R, int32_t Argc, uint32_t Mask>
R shape(void* function, const uint64_t* words) {
    return callShape<R, Mask>(function, words, std::make_index_sequence<size_t(Argc)>{});
}

template <class R>
using Shape = R (*)(void*, const uint64_t*);

constexpr bool maskFits(int32_t argc, uint32_t mask) {
    if (argc == 0) return true;
    const int32_t bits = argc < 4 ? argc : 4;
    return mask >= 2 && mask <= (1u << (bits + 1)) - 1;
}

template <class R, int32_t Argc, uint32_t... Masks>
constexpr void fillRow(Shape<R> (&row)[SHAPE_MASKS], std::integer_sequence<uint32_t, Masks...>) {
    ((row[Masks] = maskFits(Argc, Masks) ? &shape<R, Argc, (Argc == 0 ? 0 : Masks)> : nullptr), ...);
}

template <class R>
struct ShapeTable {
    Shape<R> integer[MAX_NATIVE_WORDS + 1];             // every word an integer
    Shape<R> mixed[MAX_NATIVE_WORDS + 1][SHAPE_MASKS];  // null where the mask does not fit

    template <int32_t... Argc>
    constexpr explicit ShapeTable(std::integer_sequence<int32_t, Argc...>) : integer{&shape<R, Argc, 0>...}, mixed{} {
        (fillRow<R, Argc>(mixed[Argc], std::make_integer_sequence<uint32_t, SHAPE_MASKS>{}), ...);
    }
};

constexpr ShapeTable<int64_t> integerShapes{std::make_integer_sequence<int32_t, MAX_NATIVE_WORDS + 1>{}};
constexpr ShapeTable<double> realShapes{std::make_integer_sequence<int32_t, MAX_NATIVE_WORDS + 1>{}};

template <class R>
R callWords(const ShapeTable<R>& table, void* function, int32_t count, const uint64_t* words) {
    if (count < 0 || count > MAX_NATIVE_WORDS) return R(0);
    return table.integer[count](function, words);
}

template <class R>
R callMixedShape(const ShapeTable<R>& table, void* function, int32_t argc, uint32_t mask, const uint64_t* words) {
    if (!mixedShapeExists(argc, mask)) return R(0);
    return table.mixed[argc][argc == 0 ? 0 : mask](function, words);
}

}  // namespace

bool mixedShapeExists(int32_t argc, uint32_t floatMask) {
    if (argc < 0 || argc > MAX_NATIVE_WORDS) return false;
    return maskFits(argc, argc == 0 ? 0 : floatMask) && (argc == 0 || floatMask < SHAPE_MASKS);
}

// x86-64 System V passes arguments the same way whatever the convention's
// name; the four callers stay apart so that the name still selects one.
int64_t callCdecl(void* function, int32_t count, const uint64_t* words) {
    return callWords(integerShapes, function, count, words);
}
int64_t callStdcall(void* function, int32_t count, const uint64_t* words) {
    return callWords(integerShapes, function, count, words);
}
int64_t callFastcall(void* function, int32_t count, const uint64_t* words) {
    return callWords(integerShapes, function, count, words);
}
int64_t callPascal(void* function, int32_t count, const uint64_t* words) {
    return callWords(integerShapes, function, count, words);
}
double callCdeclReal(void* function, int32_t count, const uint64_t* words) {
    return callWords(realShapes, function, count, words);
}
double callStdcallReal(void* function, int32_t count, const uint64_t* words) {
    return callWords(realShapes, function, count, words);
}
double callFastcallReal(void* function, int32_t count, const uint64_t* words) {
    return callWords(realShapes, function, count, words);
}
double callPascalReal(void* function, int32_t count, const uint64_t* words) {
    return callWords(realShapes, function, count, words);
}

int64_t callMixed(void* function, int32_t argc, uint32_t floatMask, const uint64_t* words) {
    return callMixedShape(integerShapes, function, argc, floatMask, words);
}
double callMixedReal(void* function, int32_t argc, uint32_t floatMask, const uint64_t* words) {
    return callMixedShape(realShapes, function, argc, floatMask, words);
}

}  // namespace quarnvm
