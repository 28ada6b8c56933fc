#pragma once

// PPMd variant H as 7z stores it (Dmitry Shkarin's model with 7-Zip's own range coder): the
// coder's properties are the model order and the model's memory size.

#include "common/chunks.h"
#include "sevenzip/pulledbytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace corvanta::extractor {

class Ppmd7Decoder
{
public:
    // Refuses properties that name no model, and a model larger than the decoders' memory
    // limit, with the reason.
    static Result<std::unique_ptr<Ppmd7Decoder>> create(std::span<const uint8_t> properties,
                                                        ChunkSource input, uint64_t outputSize);

    ~Ppmd7Decoder();
    Ppmd7Decoder(const Ppmd7Decoder&) = delete;
    Ppmd7Decoder& operator=(const Ppmd7Decoder&) = delete;

    // Up to capacity bytes; 0 at the end. Input that does not decode is damaged data.
    Result<size_t> read(uint8_t* buffer, size_t capacity);

    // The memory a model of this size takes.
    static uint64_t modelMemory(uint32_t memorySize);

private:
    class Model;
    Ppmd7Decoder(std::unique_ptr<Model> model, ChunkSource input, uint64_t outputSize);

    std::unique_ptr<Model> m_model;
    PulledBytes m_input;
    uint64_t m_outputSize;
    uint64_t m_position = 0;
    bool m_started = false;
    bool m_failed = false;
};

} // namespace corvanta::extractor
