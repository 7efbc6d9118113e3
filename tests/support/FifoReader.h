// Reading a FIFO in a thread of its own while a test writes into it.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Opens the FIFO at Path for reading, and for writing too, so the reader's end of file comes
// only once Finish closes this side as well: a writer that replaces the FIFO instead of writing
// into it leaves the reader with nothing, not waiting for ever.
class TFifoReader {
public:
    explicit TFifoReader(const std::string& Path)
        : FKeep(open(Path.c_str(), O_RDWR | O_CLOEXEC)),
          FReading(open(Path.c_str(), O_RDONLY | O_CLOEXEC)), FThread([this] { ReadAll(); }) {}
    ~TFifoReader() { Finish(); }
    TFifoReader(const TFifoReader&) = delete;
    TFifoReader& operator=(const TFifoReader&) = delete;

    bool Opened() const { return FKeep >= 0 && FReading >= 0; }
    // Waits for the writers to close; answers all they wrote.
    const std::vector<uint8_t>& Finish() {
        if (FThread.joinable()) {
            close(FKeep);
            FThread.join();
            close(FReading);
        }
        return FReceived;
    }

private:
    void ReadAll() {
        char Buffer[4096];
        ssize_t N;
        while (FReading >= 0 && (N = read(FReading, Buffer, sizeof Buffer)) > 0)
            FReceived.insert(FReceived.end(), Buffer, Buffer + N);
    }
    int FKeep;
    int FReading;
    std::vector<uint8_t> FReceived;
    std::thread FThread;
};
