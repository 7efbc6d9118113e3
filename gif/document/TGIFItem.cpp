#include "gif/document/TGIFItem.h"

#include "gif/document/TGIFImage.h"

#include <utility>

void TGIFItem::ReportIssue(TIssueLevel Level, const std::string& Message) {
    PassIssue(OwnerImage, this, Level, Message);
}

void TGIFItem::SaveItemToFile(const std::string& FileName) {
    TReplaceFileStream Stream(FileName);
    SaveToStream(Stream);
    Stream.Commit();
}

void TGIFItem::LoadItemFromFile(const std::string& FileName) {
    TFileStream Stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(Stream);
}

void TGIFList::ReportIssue(TIssueLevel Level, const std::string& Message) {
    PassIssue(OwnerImage, this, Level, Message);
}

void TGIFList::SaveToStream(TStream& Stream) {
    for (int i = 0; i < ItemCount(); ++i)
        ItemAt(i)->SaveToStream(Stream);
}

void TGIFList::FreeAt(int Index) {
    TGIFItem* Item = Entries.Items(Index);
    Entries.Delete(Index);
    delete Item;
}

void TGIFList::FreeAll() {
    // All items leave the list before the first is freed, so each destructor's Detach scans an
    // empty list and freeing stays linear; they are still freed first to last. A destructor
    // may append again, hence the loop.
    while (ItemCount() > 0) {
        TItemList Items = std::move(Entries); // taken over, not copied
        Entries.Clear();
        for (TGIFItem* Item : Items)
            delete Item;
    }
}
