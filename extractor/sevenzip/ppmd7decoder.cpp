// The model follows Dmitry Shkarin's PPMd var.H (public domain) as 7-Zip keeps it: every
// statistic, allocation and rescaling must happen exactly as in the encoder, or the symbols
// that follow decode wrong. Contexts, symbol states and free blocks live in one arena of
// 12-byte units addressed by 32-bit offsets; a context of one symbol keeps that symbol's state
// in its own fields (the file is built without strict aliasing for these overlays).

#include "sevenzip/ppmd7decoder.h"

#include "common/words.h"
#include "libarchive/decodermemory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace corvanta::extractor {

namespace {

// Decodes a PPMd var.H stream byte by byte. Ppmd7Decoder::create checks the five property bytes
// and builds a Model, and read then calls decodeSymbol once for each output byte. decodeSymbol
// asks the range decoder for a position inside the frequencies of the current context, falls back
// to shorter contexts on an escape, and ends in an update method that changes the statistics and
// picks the next context. All contexts live in one fixed arena; when it is full, the model starts
// again from its first state instead of failing. The range decoder has to be started before the
// first symbol.
constexpr unsigned kMinOrder = 2;
constexpr unsigned kMaxOrder = 64;
constexpr uint32_t kMinMemory = uint32_t(1) << 11;
// Leaves room for the alignment bytes (up to 4) and the extra list head unit, so that each arena
// offset still fits into 32 bits.
constexpr uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;
constexpr unsigned kUnitSize = 12;
constexpr unsigned kMaxFrequency = 124;
constexpr unsigned kIntervalBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntervalBits + kPeriodBits);
// Block sizes in units: 1 to 4 in steps of one, 6 to 12 in steps of two, 15 to 24 in steps of
// three, 28 to 128 in steps of four.
constexpr unsigned kIndexCount = 4 + 4 + 4 + 26;
constexpr uint32_t kTopValue = uint32_t(1) << 24;
constexpr const char* kDamaged = "damaged data";

constexpr std::array<uint16_t, 8> kInitialBinaryEscape{0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                       0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::array<uint8_t, 16> kExponentialEscape{25, 14, 9, 7, 5, 5, 4, 4,
                                                     4,  3,  3, 3, 2, 2, 2, 2};

// One symbol of a context. The successor is either an offset into the text area, where the symbols
// that followed are kept raw, or the offset of a real context; 0 means none yet. It is split in
// halves so that the struct needs no padding: two states fill one 12-byte unit.
struct State
{
    uint8_t symbol;
    uint8_t frequency;
    uint16_t successorLow;
    uint16_t successorHigh;

    uint32_t successor() const { return successorLow | (uint32_t(successorHigh) << 16); }
    void setSuccessor(uint32_t offset)
    {
        successorLow = uint16_t(offset);
        successorHigh = uint16_t(offset >> 16);
    }
};
static_assert(sizeof(State) == 6);

// With statCount 1, the six bytes of frequencySum and stats hold the single State itself, so
// neither field may then be read as a number or an offset. The root context is the one whose
// suffix is 0.
struct Context
{
    uint16_t statCount;
    uint16_t frequencySum;
    uint32_t stats;
    uint32_t suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// A free block while the free lists are glued: stamp 0, its size in units, its neighbours.
struct FreeBlock
{
    uint16_t stamp;
    uint16_t units;
    uint32_t next;
    uint32_t previous;
};
static_assert(sizeof(FreeBlock) == kUnitSize);

// Secondary escape estimation: an adaptive guess of the escape frequency.
struct SeeContext
{
    uint16_t sum;
    uint8_t shift;
    uint8_t count;

    // Takes the mean out of the sum as it reads it; an escape later adds the total back. With sum
    // 80 and shift 3 it returns 10 and leaves 70. The result is at least 1, so an escape keeps
    // some part of the range.
    unsigned mean()
    {
        const unsigned r = sum >> shift;
        sum = uint16_t(sum - r);
        return r + (r == 0);
    }
    // Slows the adaptation down as experience grows: when count runs out, sum and shift grow
    // together, which keeps the mean but averages over more symbols. From shift 3 the next count
    // is 3 << 3 = 24 and the shift becomes 4; at shift 7 nothing changes any more.
    void update()
    {
        if (shift < kPeriodBits && --count == 0) {
            sum = uint16_t(sum << 1);
            count = uint8_t(3 << shift++);
        }
    }
};

// The rounded step by which a binary probability moves. For 8192 it is (8192 + 32) >> 7 = 64, so
// the probability goes to 8192 + 128 - 64 = 8256 after a hit and to 8128 after a miss.
unsigned binaryMean(unsigned probability)
{
    return (probability + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

} // namespace

// Holds the arena, the statistics and the range decoder. Units are handed out from m_loUnit
// upwards and single contexts from m_hiUnit downwards, while the text area grows from the bottom
// towards m_unitsStart. Since text lies below all units, comparing a successor with m_text tells
// raw text from a real context.
class Ppmd7Decoder::Model
{
public:
    Model(unsigned order, uint32_t size) : m_size(size), m_maxOrder(order)
    {
        // Fills both size tables at once. Index 4 covers 5 and 6 units, so both map to 4 and
        // m_indexToUnits[4] is 6: a request is rounded up to its class.
        for (unsigned i = 0, k = 0; i < kIndexCount; ++i) {
            unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
            do {
                m_unitsToIndex[k++] = uint8_t(i);
            } while (--step);
            m_indexToUnits[i] = uint8_t(k);
        }
        // Groups the state count of the suffix context (less one) for binaryProbability: 1, 2, 3
        // to 11, and more. The values are even because the lowest bit of the column belongs to
        // m_previousSuccess.
        m_statCountToBinaryIndex[0] = 0 << 1;
        m_statCountToBinaryIndex[1] = 1 << 1;
        std::fill_n(m_statCountToBinaryIndex.begin() + 2, 9, uint8_t(2 << 1));
        std::fill_n(m_statCountToBinaryIndex.begin() + 11, 256 - 11, uint8_t(3 << 1));
        unsigned i = 0;
        for (; i < 3; ++i)
            m_statCountToIndex[i] = uint8_t(i);
        // Groups grow by one entry each: 3 maps to 3, 4 and 5 to 4, 6 to 8 to 5, and so on up to
        // 24 for the last ones, which matches the 25 rows of m_see.
        for (unsigned m = i, k = 1; i < 256; ++i) {
            m_statCountToIndex[i] = uint8_t(m);
            if (--k == 0)
                k = (++m) - 2;
        }
        std::fill_n(m_highBitsFlag.begin(), 0x40, uint8_t(0));
        std::fill_n(m_highBitsFlag.begin() + 0x40, 0x100 - 0x40, uint8_t(8));
        // Offsets must stay clear of 0 (no successor) and units 4-aligned; one unit more
        // holds the list head while free blocks are glued.
        m_alignOffset = 4 - (size & 3);
        m_base.reset(new (std::nothrow) uint8_t[m_alignOffset + size_t(size) + kUnitSize]);
        // With the shift at its limit, update() leaves this entry alone. escapeFrequency returns
        // it with a fixed frequency, so what an escape adds to its sum is not read.
        m_dummySee = {0, uint8_t(kPeriodBits), 64};
        if (m_base)
            restart();
    }

    bool allocated() const { return m_base != nullptr; }

    // The next symbol, -1 at the encoder's end marker, -2 when the input decodes to nothing.
    int decodeSymbol();

    // The range decoder, fed by the caller.
    bool startRangeDecoder(PulledBytes& input)
    {
        m_input = &input;
        if (nextByte() != 0)
            return false;
        m_range = 0xFFFFFFFF;
        m_code = 0;
        for (int i = 0; i < 4; ++i)
            m_code = (m_code << 8) | nextByte();
        return m_code < 0xFFFFFFFF && !m_overrun;
    }
    bool finishedCleanly() const { return m_code == 0 && !m_overrun; }
    bool overran() const { return m_overrun; }

private:
    uint8_t* at(uint32_t offset) const { return m_base.get() + offset; }
    uint32_t offsetOf(const void* pointer) const
    {
        return uint32_t(static_cast<const uint8_t*>(pointer) - m_base.get());
    }
    Context* context(uint32_t offset) const { return reinterpret_cast<Context*>(at(offset)); }
    State* stats(const Context* c) const { return reinterpret_cast<State*>(at(c->stats)); }
    static State* oneState(Context* c) { return reinterpret_cast<State*>(&c->frequencySum); }
    Context* suffix(const Context* c) const { return context(c->suffix); }
    FreeBlock* block(uint32_t offset) const { return reinterpret_cast<FreeBlock*>(at(offset)); }

    unsigned indexToUnits(unsigned index) const { return m_indexToUnits[index]; }
    unsigned unitsToIndex(unsigned units) const { return m_unitsToIndex[units - 1]; }

    // Gives 0 once the input has run out and records that in m_overrun, so the arithmetic can go
    // on; read() checks the flag after each symbol.
    uint8_t nextByte()
    {
        uint8_t byte = 0;
        if (!m_input->next(byte))
            m_overrun = true;
        return byte;
    }

    // The range coder, 7-Zip's variant.
    uint32_t threshold(uint32_t total)
    {
        m_range /= total;
        return m_code / m_range;
    }
    void normalize()
    {
        // Two steps are enough: a range of at least 2^24 divided by a 16-bit total is still at
        // least 2^8, and two bytes bring that back to 2^24.
        if (m_range < kTopValue) {
            m_code = (m_code << 8) | nextByte();
            m_range <<= 8;
            if (m_range < kTopValue) {
                m_code = (m_code << 8) | nextByte();
                m_range <<= 8;
            }
        }
    }
    void decode(uint32_t start, uint32_t size)
    {
        m_code -= start * m_range;
        m_range *= size;
        normalize();
    }
    // size0 is the share of bit 0 out of 2^14 (kBinScale), which is why the range is shifted by
    // 14.
    unsigned decodeBit(uint32_t size0)
    {
        const uint32_t bound = (m_range >> 14) * size0;
        unsigned bit = 0;
        if (m_code < bound) {
            m_range = bound;
        } else {
            bit = 1;
            m_code -= bound;
            m_range -= bound;
        }
        normalize();
        return bit;
    }

    // The arena.
    void insertNode(void* node, unsigned index)
    {
        *static_cast<uint32_t*>(node) = m_freeList[index];
        m_freeList[index] = offsetOf(node);
    }
    void* removeNode(unsigned index)
    {
        uint32_t* node = reinterpret_cast<uint32_t*>(at(m_freeList[index]));
        m_freeList[index] = *node;
        return node;
    }
    // Keeps the front of the block and frees the rest. If no class has exactly the size of the
    // rest, it becomes two blocks: cutting 6 units down to 1 leaves 5, which go into the lists as
    // 4 and 1. Classes lie at most 4 units apart, so the second piece has 1 to 3 units and its
    // index is its size less one.
    void splitBlock(void* pointer, unsigned oldIndex, unsigned newIndex)
    {
        const unsigned units = indexToUnits(oldIndex) - indexToUnits(newIndex);
        uint8_t* rest = static_cast<uint8_t*>(pointer) + indexToUnits(newIndex) * kUnitSize;
        unsigned index = unitsToIndex(units);
        if (indexToUnits(index) != units) {
            const unsigned k = indexToUnits(--index);
            insertNode(rest + k * kUnitSize, units - k - 1);
        }
        insertNode(rest, index);
    }
    void glueFreeBlocks();
    void* allocUnitsRare(unsigned index);
    // Tries the list of the exact class, then the gap between m_loUnit and m_hiUnit, then the slow
    // way. A null result means the arena is full, and the caller has to restart the model.
    void* allocUnits(unsigned index)
    {
        if (m_freeList[index] != 0)
            return removeNode(index);
        const uint32_t bytes = indexToUnits(index) * kUnitSize;
        if (bytes <= uint32_t(m_hiUnit - m_loUnit)) {
            void* units = m_loUnit;
            m_loUnit += bytes;
            return units;
        }
        return allocUnitsRare(index);
    }
    // Moves the data into a free block of the smaller class if there is one, which keeps the
    // larger block whole for later; otherwise cuts the block in place. The returned pointer may
    // differ from old, so the caller must store it.
    void* shrinkUnits(void* old, unsigned oldUnits, unsigned newUnits)
    {
        const unsigned i0 = unitsToIndex(oldUnits);
        const unsigned i1 = unitsToIndex(newUnits);
        if (i0 == i1)
            return old;
        if (m_freeList[i1] != 0) {
            void* moved = removeNode(i1);
            std::memmove(moved, old, newUnits * kUnitSize);
            insertNode(old, i0);
            return moved;
        }
        splitBlock(old, i0, i1);
        return old;
    }

    // The model.
    void restart();
    Context* createSuccessors(bool skip);
    void updateModel();
    void rescale();
    SeeContext* escapeFrequency(unsigned masked, uint32_t& frequency);
    // At full order with a real context as successor, the step is a plain jump. A successor of 0
    // or one into the text lies at or below m_text, and then updateModel has to build what is
    // missing.
    void nextContext()
    {
        const uint32_t successor = m_foundState->successor();
        if (m_orderFall == 0 && at(successor) > m_text)
            m_minContext = m_maxContext = context(successor);
        else
            updateModel();
    }
    void updateFirst();
    void updateFirstOfContext();
    void updateBinary();
    void updateAfterEscape();
    // The row is the frequency of the single state. The column packs its inputs into separate
    // bits: previous success 1, suffix size 2 and 4, previous symbol 8, this symbol 16, and 32
    // while m_runLength is negative. m_foundState must still be the state of the previous symbol
    // here. A context of one symbol is not the root, so its suffix exists.
    uint16_t& binaryProbability()
    {
        State* only = oneState(m_minContext);
        m_highBits = m_highBitsFlag[m_foundState->symbol];
        return m_binarySum[only->frequency - 1]
                          [m_previousSuccess +
                           m_statCountToBinaryIndex[suffix(m_minContext)->statCount - 1] +
                           m_highBits + 2 * m_highBitsFlag[only->symbol] +
                           ((m_runLength >> 26) & 0x20)];
    }

    std::unique_ptr<uint8_t[]> m_base;
    uint32_t m_size;
    uint32_t m_alignOffset = 0;
    unsigned m_maxOrder;
    // The bounds of the gap that no unit has been taken from yet; their distance is a multiple of
    // a unit.
    uint8_t* m_loUnit = nullptr;
    uint8_t* m_hiUnit = nullptr;
    uint8_t* m_text = nullptr;
    // The lowest unit in use. It moves down into the text area when allocUnitsRare finds no other
    // room, and the model restarts when m_text reaches it.
    uint8_t* m_unitsStart = nullptr;
    // How many more times allocUnitsRare may take units from the text area before it glues the
    // free blocks again.
    uint32_t m_glueCount = 0;
    std::array<uint32_t, kIndexCount> m_freeList{};
    std::array<uint8_t, kIndexCount> m_indexToUnits{};
    std::array<uint8_t, 128> m_unitsToIndex{};
    std::array<uint8_t, 256> m_statCountToIndex{};
    std::array<uint8_t, 256> m_statCountToBinaryIndex{};
    std::array<uint8_t, 256> m_highBitsFlag{};
    SeeContext m_dummySee{};
    SeeContext m_see[25][16]{};
    uint16_t m_binarySum[128][64]{};

    Context* m_minContext = nullptr;
    Context* m_maxContext = nullptr;
    State* m_foundState = nullptr;
    // How far the current context is below the maximum order: each escape step to a suffix raises
    // it, and updateModel lowers it as contexts grow longer again.
    unsigned m_orderFall = 0;
    // The escape share found by the last miss in a context of one symbol; updateModel puts it into
    // the frequency sum when such a context gets its second state.
    unsigned m_initialEscape = 0;
    unsigned m_previousSuccess = 0;
    unsigned m_highBits = 0;
    int32_t m_runLength = 0;
    int32_t m_initialRunLength = 0;

    PulledBytes* m_input = nullptr;
    uint32_t m_range = 0;
    uint32_t m_code = 0;
    bool m_overrun = false;
};

// Forgets all contexts and statistics, so pointers into the arena taken earlier must not be used
// afterwards.
void Ppmd7Decoder::Model::restart()
{
    m_freeList.fill(0);
    m_text = m_base.get() + m_alignOffset;
    m_hiUnit = m_text + m_size;
    // About seven eighths of the arena go to units, the rest to text. For the minimum of 2048
    // bytes that is 21 * 7 * 12 = 1764 bytes, enough for the 1536 bytes of the 256 root states and
    // the root context.
    m_loUnit = m_unitsStart = m_hiUnit - m_size / 8 / kUnitSize * 7 * kUnitSize;
    m_glueCount = 0;

    m_orderFall = m_maxOrder;
    // Starts below zero, for order 6 at -7, so that several successes are needed before the sign
    // changes and with it the column in binaryProbability.
    m_runLength = m_initialRunLength = -int32_t(std::min(m_maxOrder, 12u)) - 1;
    m_previousSuccess = 0;

    m_hiUnit -= kUnitSize;
    m_minContext = m_maxContext = reinterpret_cast<Context*>(m_hiUnit);
    m_minContext->suffix = 0;
    m_minContext->statCount = 256;
    // One for each symbol and one for the escape.
    m_minContext->frequencySum = 256 + 1;
    m_foundState = reinterpret_cast<State*>(m_loUnit);
    m_loUnit += (256 / 2) * kUnitSize;
    m_minContext->stats = offsetOf(m_foundState);
    for (unsigned i = 0; i < 256; ++i) {
        State& s = m_foundState[i];
        s.symbol = uint8_t(i);
        s.frequency = 1;
        s.setSuccessor(0);
    }
    for (unsigned i = 0; i < 128; ++i)
        for (unsigned k = 0; k < 8; ++k) {
            // For i = 0 and k = 0 this gives 16384 - 15581 / 2 = 8594, a little over one half;
            // higher frequencies start nearer to certainty.
            const uint16_t value = uint16_t(kBinScale - kInitialBinaryEscape[k] / (i + 2));
            for (unsigned m = 0; m < 64; m += 8)
                m_binarySum[i][k + m] = value;
        }
    for (unsigned i = 0; i < 25; ++i)
        for (unsigned k = 0; k < 16; ++k)
            m_see[i][k] = {uint16_t((5 * i + 10) << (kPeriodBits - 4)), uint8_t(kPeriodBits - 4),
                           4};
}

// Joins free blocks that lie next to each other, so that larger requests can be met again. It
// empties the free lists, links all blocks together, merges them and sorts them back in by size.
void Ppmd7Decoder::Model::glueFreeBlocks()
{
    const uint32_t head = m_alignOffset + m_size;
    uint32_t n = head;
    m_glueCount = 255;

    // Every free block into one doubly linked list.
    for (unsigned i = 0; i < kIndexCount; ++i) {
        const uint16_t units = uint16_t(indexToUnits(i));
        uint32_t next = m_freeList[i];
        m_freeList[i] = 0;
        while (next != 0) {
            FreeBlock* node = block(next);
            node->next = n;
            block(n)->previous = next;
            n = next;
            // The list link lies in the same four bytes as stamp and units, so it must be read
            // before these are written.
            next = *reinterpret_cast<const uint32_t*>(node);
            node->stamp = 0;
            node->units = units;
        }
    }
    // The stamps of 1 stop the merging at the end of the arena and at the unused gap. Units in use
    // stop it by themselves: they begin with a state count of at least 1 or with a state whose
    // frequency is not 0.
    block(head)->stamp = 1;
    block(head)->next = n;
    block(n)->previous = head;
    if (m_loUnit != m_hiUnit)
        reinterpret_cast<FreeBlock*>(m_loUnit)->stamp = 1;

    // Neighbouring free blocks joined.
    while (n != head) {
        FreeBlock* node = block(n);
        uint32_t units = node->units;
        for (;;) {
            FreeBlock* neighbour = block(n) + units;
            units += neighbour->units;
            // The merged size has to fit into the 16-bit units field.
            if (neighbour->stamp != 0 || units >= 0x10000)
                break;
            block(neighbour->previous)->next = neighbour->next;
            block(neighbour->next)->previous = neighbour->previous;
            node->units = uint16_t(units);
        }
        n = node->next;
    }

    // Back into the lists by size.
    for (n = block(head)->next; n != head;) {
        FreeBlock* node = block(n);
        // Read first, because insertNode and the blocks cut from the node write over its fields.
        const uint32_t next = node->next;
        unsigned units = node->units;
        // The largest class has 128 units, so bigger blocks are cut into such pieces, leaving 1 to
        // 128 units. A rest of 7 then goes in as 6 and 1.
        for (; units > 128; units -= 128, node += 128)
            insertNode(node, kIndexCount - 1);
        unsigned index = unitsToIndex(units);
        if (indexToUnits(index) != units) {
            const unsigned k = indexToUnits(--index);
            insertNode(node + k, units - k - 1);
        }
        insertNode(node, index);
        n = next;
    }
}

// Looks for a block of a larger class to split, gluing the free blocks first if the count has run
// out. When none is left it takes the units from the top of the text area, and gives null if that
// would leave no free byte there.
void* Ppmd7Decoder::Model::allocUnitsRare(unsigned index)
{
    if (m_glueCount == 0) {
        glueFreeBlocks();
        if (m_freeList[index] != 0)
            return removeNode(index);
    }
    unsigned i = index;
    do {
        if (++i == kIndexCount) {
            const uint32_t bytes = indexToUnits(index) * kUnitSize;
            --m_glueCount;
            return uint32_t(m_unitsStart - m_text) > bytes ? (m_unitsStart -= bytes) : nullptr;
        }
    } while (m_freeList[i] == 0);
    void* units = removeNode(i);
    splitBlock(units, i, index);
    return units;
}

// Turns a text successor into real contexts. It goes down the suffix chain collecting the states
// that still point to the same text position, until it meets a state with another successor, whose
// context becomes the parent, or the root. Each collected state then gets a new context of one
// symbol. With skip set, the found state is left for the caller to link. Returns the longest
// context, or null when the arena is full.
Context* Ppmd7Decoder::Model::createSuccessors(bool skip)
{
    Context* c = m_minContext;
    const uint32_t upBranch = m_foundState->successor();
    State* states[kMaxOrder];
    unsigned stateCount = 0;
    if (!skip)
        states[stateCount++] = m_foundState;
    while (c->suffix != 0) {
        c = suffix(c);
        State* s = nullptr;
        if (c->statCount != 1) {
            // Has no end check: it relies on a suffix context holding each symbol that the longer
            // one holds.
            for (s = stats(c); s->symbol != m_foundState->symbol; ++s) {
            }
        } else {
            s = oneState(c);
        }
        const uint32_t successor = s->successor();
        if (successor != upBranch) {
            c = context(successor);
            if (stateCount == 0)
                return c;
            break;
        }
        states[stateCount++] = s;
    }

    // The new contexts have seen one symbol, the one at the text position, and their state points
    // to the text after it.
    State upState{};
    upState.symbol = *at(upBranch);
    upState.setSuccessor(upBranch + 1);
    if (c->statCount == 1) {
        upState.frequency = oneState(c)->frequency;
    } else {
        State* s = stats(c);
        for (; s->symbol != upState.symbol; ++s) {
        }
        // Estimates the first frequency from the parent. With frequency 5, sum 20 and 4 states, cf
        // is 4 and s0 is 12, so it is 1 + (20 > 12) = 2; with frequency 9, both are 8 and it is 1
        // + 39 / 16 = 3.
        const uint32_t cf = s->frequency - 1u;
        const uint32_t s0 = c->frequencySum - c->statCount - cf;
        upState.frequency =
            uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    }

    // Works from the shortest context to the longest, since each child needs the previous one as
    // its suffix.
    while (stateCount != 0) {
        Context* child = nullptr;
        if (m_hiUnit != m_loUnit) {
            m_hiUnit -= kUnitSize;
            child = reinterpret_cast<Context*>(m_hiUnit);
        } else if (m_freeList[0] != 0) {
            child = static_cast<Context*>(removeNode(0));
        } else {
            child = static_cast<Context*>(allocUnitsRare(0));
            if (child == nullptr)
                return nullptr;
        }
        child->statCount = 1;
        *oneState(child) = upState;
        child->suffix = offsetOf(c);
        states[--stateCount]->setSuccessor(offsetOf(child));
        c = child;
    }
    return c;
}

// Brings the model up to date after a symbol that nextContext could not handle alone: raises the
// symbol in the suffix context, records it in the text, makes missing successors, and adds it to
// each longer context that escaped before it was found. It ends with the context for the next
// symbol set, or with a restarted model if memory ran out.
void Ppmd7Decoder::Model::updateModel()
{
    uint32_t foundSuccessor = m_foundState->successor();
    if (m_foundState->frequency < kMaxFrequency / 4 && m_minContext->suffix != 0) {
        Context* c = suffix(m_minContext);
        if (c->statCount == 1) {
            State* s = oneState(c);
            if (s->frequency < 32)
                ++s->frequency;
        } else {
            State* s = stats(c);
            if (s->symbol != m_foundState->symbol) {
                do {
                    ++s;
                } while (s->symbol != m_foundState->symbol);
                // One step forward is enough to keep the states roughly ordered by frequency,
                // which shortens later searches.
                if (s[0].frequency >= s[-1].frequency) {
                    std::swap(s[0], s[-1]);
                    --s;
                }
            }
            if (s->frequency < kMaxFrequency - 9) {
                s->frequency = uint8_t(s->frequency + 2);
                c->frequencySum = uint16_t(c->frequencySum + 2);
            }
        }
    }

    // At full order no longer context is needed, so the symbol is not written to the text; its
    // text successor just becomes a real context.
    if (m_orderFall == 0) {
        m_minContext = m_maxContext = createSuccessors(true);
        if (m_minContext == nullptr) {
            restart();
            return;
        }
        m_foundState->setSuccessor(offsetOf(m_minContext));
        return;
    }

    *m_text++ = m_foundState->symbol;
    uint32_t successor = offsetOf(m_text);
    if (m_text >= m_unitsStart) {
        restart();
        return;
    }

    if (foundSuccessor != 0) {
        // Still a position in the text, so the contexts behind it have to be built now.
        if (foundSuccessor <= successor) {
            Context* created = createSuccessors(false);
            if (created == nullptr) {
                restart();
                return;
            }
            foundSuccessor = offsetOf(created);
        }
        // Back at full order, the states added below point to the real context, so the text byte
        // just written is not needed for them and is taken back.
        if (--m_orderFall == 0) {
            successor = foundSuccessor;
            m_text -= (m_maxContext != m_minContext);
        }
    } else {
        // First time this symbol is seen here: it points into the text for now, and decoding goes
        // on in the current context.
        m_foundState->setSuccessor(successor);
        foundSuccessor = offsetOf(m_minContext);
    }

    const unsigned ns = m_minContext->statCount;
    // Used by the loop below, which runs after an escape. m_minContext then has more states than
    // the context before it, so at least two, and its frequencySum is a real sum.
    const unsigned s0 = m_minContext->frequencySum - ns - (m_foundState->frequency - 1u);

    for (Context* c = m_maxContext; c != m_minContext; c = suffix(c)) {
        const unsigned ns1 = c->statCount;
        if (ns1 != 1) {
            if ((ns1 & 1) == 0) {
                // Room for one more state.
                const unsigned oldUnits = ns1 >> 1;
                const unsigned i = unitsToIndex(oldUnits);
                // Two states fit a unit, so at an even count the units are full, but the block may
                // be larger. From 8 to 9 states 4 units become 5, a new class; from 10 to 11 they
                // go from 5 to 6, which share a class, and nothing moves.
                if (i != unitsToIndex(oldUnits + 1)) {
                    void* grown = allocUnits(i + 1);
                    if (grown == nullptr) {
                        restart();
                        return;
                    }
                    void* old = stats(c);
                    std::memcpy(grown, old, oldUnits * kUnitSize);
                    insertNode(old, i);
                    c->stats = offsetOf(grown);
                }
            }
            c->frequencySum = uint16_t(c->frequencySum + (2 * ns1 < ns) +
                                       2 * ((4 * ns1 <= ns) & (c->frequencySum <= 8 * ns1)));
        } else {
            // The single state lies in the context's own fields, so it is copied out before stats
            // and frequencySum are written over it.
            State* s = static_cast<State*>(allocUnits(0));
            if (s == nullptr) {
                restart();
                return;
            }
            *s = *oneState(c);
            c->stats = offsetOf(s);
            if (s->frequency < kMaxFrequency / 4 - 1)
                s->frequency = uint8_t(s->frequency << 1);
            else
                s->frequency = kMaxFrequency - 4;
            c->frequencySum = uint16_t(s->frequency + m_initialEscape + (ns > 3));
        }
        // Scales the new state's frequency to how common the symbol is in m_minContext. With
        // frequency 5, sum 10 and s0 20, cf is 2 * 5 * 16 = 160 and sf is 30; 160 is below 180, so
        // the state gets 1 + 1 + 1 = 3 and the sum becomes 13.
        uint32_t cf = 2 * uint32_t(m_foundState->frequency) * (c->frequencySum + 6u);
        const uint32_t sf = uint32_t(s0) + c->frequencySum;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->frequencySum = uint16_t(c->frequencySum + 3);
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            c->frequencySum = uint16_t(c->frequencySum + cf);
        }
        State* s = stats(c) + ns1;
        s->setSuccessor(successor);
        s->symbol = m_foundState->symbol;
        s->frequency = uint8_t(cf);
        c->statCount = uint16_t(ns1 + 1);
    }
    m_maxContext = m_minContext = context(foundSuccessor);
}

// Halves the frequencies of m_minContext once one has passed kMaxFrequency, which keeps them
// within a byte and favours recent symbols. The found state moves to the front first and the
// others are sorted on the way. States may vanish and the block may move, so m_foundState is set
// anew at the end.
void Ppmd7Decoder::Model::rescale()
{
    State* first = stats(m_minContext);
    State* s = m_foundState;
    {
        const State found = *s;
        for (; s != first; --s)
            s[0] = s[-1];
        *s = found;
    }
    unsigned escape = m_minContext->frequencySum - s->frequency;
    s->frequency = uint8_t(s->frequency + 4);
    // Below full order the halving rounds up, so no state drops to 0; at full order a frequency of
    // 1 becomes 0 and its state is removed.
    const unsigned adder = m_orderFall != 0;
    s->frequency = uint8_t((s->frequency + adder) >> 1);
    unsigned sum = s->frequency;

    unsigned i = m_minContext->statCount - 1u;
    do {
        escape -= (++s)->frequency;
        s->frequency = uint8_t((s->frequency + adder) >> 1);
        sum += s->frequency;
        if (s[0].frequency > s[-1].frequency) {
            State* into = s;
            const State moved = *into;
            do {
                into[0] = into[-1];
            } while (--into != first && moved.frequency > into[-1].frequency);
            *into = moved;
        }
    } while (--i);

    // The states are sorted by now, so those with frequency 0 are all at the end. Each one removed
    // adds one to the escape share.
    if (s->frequency == 0) {
        const unsigned oldCount = m_minContext->statCount;
        do {
            ++i;
        } while ((--s)->frequency == 0);
        escape += i;
        m_minContext->statCount = uint16_t(m_minContext->statCount - i);
        if (m_minContext->statCount == 1) {
            // Copied before its block is freed, because insertNode writes over the first bytes.
            // The frequency is halved along with the escape share until that is down to 1 or less,
            // as a context of one symbol has no sum.
            State only = *first;
            do {
                only.frequency = uint8_t(only.frequency - (only.frequency >> 1));
                escape >>= 1;
            } while (escape > 1);
            insertNode(first, unitsToIndex((oldCount + 1) >> 1));
            *(m_foundState = oneState(m_minContext)) = only;
            return;
        }
        const unsigned n0 = (oldCount + 1) >> 1;
        const unsigned n1 = (m_minContext->statCount + 1u) >> 1;
        if (n0 != n1)
            m_minContext->stats = offsetOf(shrinkUnits(first, n0, n1));
    }
    // Half of the escape share, rounded up: 5 becomes 3.
    m_minContext->frequencySum = uint16_t(sum + escape - (escape >> 1));
    m_foundState = stats(m_minContext);
}

// Picks the estimator by the number of symbols still possible and four yes-or-no conditions, and
// gives its mean as escape frequency. Expects m_highBits to be set by the first step of
// decodeSymbol. A context with all 256 symbols, as the root has, needs no estimate and uses 1.
SeeContext* Ppmd7Decoder::Model::escapeFrequency(unsigned masked, uint32_t& frequency)
{
    const unsigned statCount = m_minContext->statCount;
    if (statCount == 256) {
        frequency = 1;
        return &m_dummySee;
    }
    const unsigned unmasked = statCount - masked;
    SeeContext* see = m_see[m_statCountToIndex[unmasked - 1]] +
                      (unmasked < unsigned(suffix(m_minContext)->statCount) - statCount) +
                      2 * (m_minContext->frequencySum < 11 * statCount) + 4 * (masked > unmasked) +
                      m_highBits;
    frequency = see->mean();
    return see;
}

// For a symbol found behind the first state, so s[-1] exists. The limit is checked after a swap
// alone: a state that does not pass the one before it cannot exceed the limit either.
void Ppmd7Decoder::Model::updateFirst()
{
    State* s = m_foundState;
    s->frequency = uint8_t(s->frequency + 4);
    m_minContext->frequencySum = uint16_t(m_minContext->frequencySum + 4);
    if (s[0].frequency > s[-1].frequency) {
        std::swap(s[0], s[-1]);
        m_foundState = --s;
        if (s->frequency > kMaxFrequency)
            rescale();
    }
    nextContext();
}

void Ppmd7Decoder::Model::updateFirstOfContext()
{
    // Compares the values from before the update: a success is a symbol that held more than half
    // of the sum.
    m_previousSuccess = 2u * m_foundState->frequency > m_minContext->frequencySum;
    m_runLength += int32_t(m_previousSuccess);
    m_minContext->frequencySum = uint16_t(m_minContext->frequencySum + 4);
    m_foundState->frequency = uint8_t(m_foundState->frequency + 4);
    if (m_foundState->frequency > kMaxFrequency)
        rescale();
    nextContext();
}

void Ppmd7Decoder::Model::updateBinary()
{
    // The cap of 128 keeps frequency - 1 inside the 128 rows of m_binarySum.
    m_foundState->frequency = uint8_t(m_foundState->frequency + (m_foundState->frequency < 128));
    m_previousSuccess = 1;
    ++m_runLength;
    nextContext();
}

// The symbol came from a shorter context than the one decoding began in, so the longer ones still
// lack it and updateModel is called directly.
void Ppmd7Decoder::Model::updateAfterEscape()
{
    m_minContext->frequencySum = uint16_t(m_minContext->frequencySum + 4);
    m_foundState->frequency = uint8_t(m_foundState->frequency + 4);
    if (m_foundState->frequency > kMaxFrequency)
        rescale();
    m_runLength = m_initialRunLength;
    updateModel();
}

// Tries the current context first, then shorter ones after each escape, leaving out symbols
// already ruled out. The symbol is copied before each update, since that may move states or
// restart the whole model.
int Ppmd7Decoder::Model::decodeSymbol()
{
    // 0 where a symbol was seen in a longer context (it cannot be the one), all bits set
    // elsewhere.
    int8_t mask[256];
    if (m_minContext->statCount != 1) {
        State* s = stats(m_minContext);
        const uint32_t count = threshold(m_minContext->frequencySum);
        uint32_t high = s->frequency;
        if (count < high) {
            decode(0, s->frequency);
            m_foundState = s;
            const uint8_t symbol = s->symbol;
            updateFirstOfContext();
            return symbol;
        }
        m_previousSuccess = 0;
        unsigned i = m_minContext->statCount - 1u;
        do {
            if ((high += (++s)->frequency) > count) {
                decode(high - s->frequency, s->frequency);
                m_foundState = s;
                const uint8_t symbol = s->symbol;
                updateFirst();
                return symbol;
            }
        } while (--i);
        if (count >= m_minContext->frequencySum)
            return -2;
        // m_foundState is still the state of the previous symbol here; escapeFrequency uses the
        // flag later.
        m_highBits = m_highBitsFlag[m_foundState->symbol];
        decode(high, m_minContext->frequencySum - high);
        std::memset(mask, -1, sizeof mask);
        mask[s->symbol] = 0;
        i = m_minContext->statCount - 1u;
        do {
            mask[(--s)->symbol] = 0;
        } while (--i);
    } else {
        uint16_t& probability = binaryProbability();
        if (decodeBit(probability) == 0) {
            probability = uint16_t(probability + (1u << kIntervalBits) - binaryMean(probability));
            m_foundState = oneState(m_minContext);
            const uint8_t symbol = m_foundState->symbol;
            updateBinary();
            return symbol;
        }
        probability = uint16_t(probability - binaryMean(probability));
        // The 14-bit probability gives 16 steps: the surer the context was, the smaller the escape
        // share it gets later.
        m_initialEscape = kExponentialEscape[probability >> 10];
        std::memset(mask, -1, sizeof mask);
        mask[oneState(m_minContext)->symbol] = 0;
        m_previousSuccess = 0;
    }
    for (;;) {
        State* candidates[256];
        const unsigned masked = m_minContext->statCount;
        // A suffix context with the same number of states holds just the symbols already ruled
        // out, so it is passed over. An escape out of the root leaves no symbol at all and marks
        // the end.
        do {
            ++m_orderFall;
            if (m_minContext->suffix == 0)
                return -1;
            m_minContext = suffix(m_minContext);
        } while (m_minContext->statCount == masked);
        uint32_t high = 0;
        State* s = stats(m_minContext);
        unsigned i = 0;
        const unsigned unmasked = m_minContext->statCount - masked;
        // k is -1 or 0, which saves a branch: for a masked symbol the frequency counts as 0 and i
        // stays, so the next state takes its slot in candidates. The loop ends when all unmasked
        // states are found.
        do {
            const int k = mask[s->symbol];
            high += s->frequency & unsigned(k);
            candidates[i] = s++;
            i -= unsigned(k);
        } while (i != unmasked);

        uint32_t total = 0;
        SeeContext* see = escapeFrequency(masked, total);
        total += high;
        const uint32_t count = threshold(total);
        if (count < high) {
            State** candidate = candidates;
            for (high = 0; (high += (*candidate)->frequency) <= count; ++candidate) {
            }
            s = *candidate;
            decode(high - s->frequency, s->frequency);
            see->update();
            m_foundState = s;
            const uint8_t symbol = s->symbol;
            updateAfterEscape();
            return symbol;
        }
        if (count >= total)
            return -2;
        decode(high, total - high);
        // Gives back more than mean() took out, so escapes raise the estimate for similar
        // contexts.
        see->sum = uint16_t(see->sum + total);
        do {
            mask[candidates[--i]->symbol] = 0;
        } while (i != 0);
    }
}

// The arena, its list head unit, the most that alignment can take, and the tables.
uint64_t Ppmd7Decoder::modelMemory(uint32_t memorySize)
{
    return uint64_t(memorySize) + kUnitSize + 4 + sizeof(Model);
}

// The first property byte is the order, the next four the arena size, low byte first. Sizes are
// checked before the model is built, as the constructor allocates and fills the arena at once;
// allocated() tells whether it got the memory.
Result<std::unique_ptr<Ppmd7Decoder>> Ppmd7Decoder::create(std::span<const uint8_t> properties,
                                                           ChunkSource input, uint64_t outputSize)
{
    if (properties.size() < 5)
        return Failure{"unsupported PPMd options"};
    const unsigned order = properties[0];
    const uint32_t memory = uint32_t(properties[1]) | (uint32_t(properties[2]) << 8) |
                            (uint32_t(properties[3]) << 16) | (uint32_t(properties[4]) << 24);
    if (order < kMinOrder || order > kMaxOrder || memory < kMinMemory || memory > kMaxMemory)
        return Failure{"unsupported PPMd options"};
    if (modelMemory(memory) > kDecoderMemoryLimit)
        return Failure{"needs " + megabytes(modelMemory(memory)) + " of memory to decode"};
    std::unique_ptr<Model> model(new (std::nothrow) Model(order, memory));
    if (!model || !model->allocated())
        return Failure{"out of memory"};
    return std::unique_ptr<Ppmd7Decoder>(
        new Ppmd7Decoder(std::move(model), std::move(input), outputSize));
}

Ppmd7Decoder::Ppmd7Decoder(std::unique_ptr<Model> model, ChunkSource input, uint64_t outputSize)
    : m_model(std::move(model)), m_input(std::move(input)), m_outputSize(outputSize)
{
}

Ppmd7Decoder::~Ppmd7Decoder() = default;

// Fills the buffer up to the declared output size and gives 0 once all of it was read. A failure
// is final: later calls fail too, and bytes already written to the buffer in that call are not
// reported.
Result<size_t> Ppmd7Decoder::read(uint8_t* buffer, size_t capacity)
{
    if (m_failed)
        return Failure{m_input.reasonOr(kDamaged)};
    // Started with the first read, so an empty output takes nothing from the input.
    if (!m_started && m_outputSize > 0) {
        m_started = true;
        if (!m_model->startRangeDecoder(m_input)) {
            m_failed = true;
            return Failure{m_input.reasonOr(kDamaged)};
        }
    }
    const size_t wanted = size_t(std::min<uint64_t>(capacity, m_outputSize - m_position));
    size_t given = 0;
    for (; given < wanted; ++given) {
        const int symbol = m_model->decodeSymbol();
        // The end marker counts as damage as well, because it came before the declared size was
        // reached.
        if (symbol < 0 || m_model->overran()) {
            m_failed = true;
            return Failure{m_input.reasonOr(kDamaged)};
        }
        buffer[given] = uint8_t(symbol);
    }
    m_position += given;
    // The encoder flushes its range coder so that the decoder ends with nothing left over.
    if (given > 0 && m_position == m_outputSize && !m_model->finishedCleanly()) {
        m_failed = true;
        return Failure{m_input.reasonOr(kDamaged)};
    }
    return given;
}

} // namespace corvanta::extractor
