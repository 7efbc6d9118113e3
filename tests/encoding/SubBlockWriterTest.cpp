// The sub-block writer: bytes in, GIF data sub-blocks out.
#include "tests/encoding/EncodingSupport.h"

#include <gtest/gtest.h>

namespace {

// The sub-blocks expected for Data: 255-byte blocks, then the rest.
Bytes SubBlocksOf(const Bytes& Data, size_t Count) {
    // Count may be less than Data.size(), which gives the full blocks alone, but must not exceed
    // it. 600 gives blocks of 255, 255 and 90 bytes, each behind its length byte; 0 gives nothing.
    Bytes Out;
    for (size_t At = 0; At < Count; At += 255) {
        size_t N = std::min<size_t>(255, Count - At);
        Out.push_back(uint8_t(N));
        Out.insert(Out.end(), Data.begin() + long(At), Data.begin() + long(At + N));
    }
    return Out;
}

TEST(SubBlockWriter, PacksBytesIntoSubBlocksAsTheyFill) {
    struct Row {
        size_t Count;
        size_t FullBlocksBeforeRelease;
    };
    // 254, 255 and 256 lie around the first full block. 765 is 3 x 255, so nothing is left for the
    // release to write.
    const Row Rows[] = {{0, 0}, {1, 0}, {254, 0}, {255, 1}, {256, 1}, {600, 2}, {765, 3}};
    for (const Row& R : Rows) {
        Bytes Data = RandomPixels(R.Count, 256, unsigned(R.Count));
        for (bool ByteByByte : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << R.Count << " bytes, " << (ByteByByte ? "PutByte" : "Write"));
            TMemoryStream Target;
            {
                // The inner scope ends the writer's life before the second comparison, as its
                // release writes the partial block.
                TGIFWriter Writer(Target);
                if (ByteByByte)
                    for (uint8_t B : Data)
                        Writer.PutByte(B);
                else
                    EXPECT_EQ(Writer.Write(Data.data(), int64_t(Data.size())), int64_t(R.Count));
                // Full blocks go out at once, the partial one waits for the release.
                EXPECT_EQ(Target.Bytes(), SubBlocksOf(Data, R.FullBlocksBeforeRelease * 255));
            }
            EXPECT_EQ(Target.Bytes(), SubBlocksOf(Data, R.Count)); // no terminator
        }
    }
}

TEST(SubBlockWriter, FlushSubBlockEmitsOnlyWhatIsBuffered) {
    TMemoryStream Target;
    TGIFWriter Writer(Target);
    Writer.FlushSubBlock();
    EXPECT_TRUE(Target.Bytes().empty());
    Writer.PutByte(7);
    Writer.PutByte(8);
    Writer.FlushSubBlock();
    // The second flush finds nothing buffered and must add nothing: a zero length byte would end
    // the image data for a GIF reader.
    Writer.FlushSubBlock();
    EXPECT_EQ(Target.Bytes(), (Bytes{2, 7, 8}));
    EXPECT_FALSE(Writer.HasPendingData);
}

TEST(SubBlockWriter, ReadAndSeekAreRefusedWithThePlatformException) {
    TMemoryStream Target;
    TGIFWriter Writer(Target);
    TGIFStream Base(Target);
    uint8_t Byte = 1;
    // Handlers are tried in order, so the one for GIFException has to come first: behind the
    // Exception one, a GIF error derived from Exception would pass as the expected refusal.
    auto ExpectRefused = [](auto&& Operation) {
        try {
            Operation();
            ADD_FAILURE() << "not refused";
        } catch (const GIFException&) {
            ADD_FAILURE() << "refused as a GIF error";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), gifmsg::InvalidStreamOperation);
        }
    };
    ExpectRefused([&] { Writer.Read(&Byte, 1); });
    ExpectRefused([&] { Writer.Seek(0, TSeekOrigin::soBeginning); });
    ExpectRefused([&] { Base.Read(&Byte, 1); });
    ExpectRefused([&] { Base.Seek(0, TSeekOrigin::soCurrent); });
    ExpectRefused([&] { Base.Write(&Byte, 1); });
    EXPECT_TRUE(Target.Bytes().empty());
}

// Accepts Room bytes, then refuses every write.
class TFullStream : public TMemoryStream {
public:
    explicit TFullStream(int64_t ARoom) : Room(ARoom) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        // A write that does not fit is refused whole, so no part of it is stored.
        if (Size() + Count > Room) return 0;
        return TMemoryStream::Write(Buffer, Count);
    }
    int64_t Room;
};

TEST(SubBlockWriter, AFailingTargetRaisesAndKeepsWhatWasWritten) {
    // Room for exactly one full block: 1 length byte + 255 data bytes = 256. The next 254 bytes
    // are only buffered; the 255th completes a block, and the refused write then raises the
    // exception.
    TFullStream Target(256);
    {
        TGIFWriter Writer(Target);
        for (int i = 0; i < 255; ++i)
            Writer.PutByte(uint8_t(i));
        EXPECT_EQ(Target.Size(), 256);
        for (int i = 0; i < 254; ++i)
            Writer.PutByte(1);
        EXPECT_THROW(Writer.PutByte(1), EWriteError);
        Writer.PutByte(2); // a later partial block fails on release, which must stay silent
    }
    EXPECT_EQ(Target.Size(), 256);
}

} // namespace
