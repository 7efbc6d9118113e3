// The abstract bases of the document tree: one block of the file, and an owning list of them.
#pragma once

#include "gif/document/GIFCommon.h"
#include "gif/document/ObjectBlocks.h"

class TGIFImage;

class TGIFItem : public TPersistent, public TBlockAllocated {
public:
    explicit TGIFItem(TGIFImage* AOwnerImage) : OwnerImage(AOwnerImage) {}

    virtual TFormatVersion RequiredVersion() { return fv87a; }
    virtual void ReportIssue(TIssueLevel Level, const std::string& Message);
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveItemToFile(const std::string& FileName);
    virtual void LoadItemFromFile(const std::string& FileName);

    TGIFImage* OwnerImage; // not owned
};

class TGIFList : public TPersistent, public TBlockAllocated {
public:
    explicit TGIFList(TGIFImage* AOwnerImage) : OwnerImage(AOwnerImage) {}
    ~TGIFList() override { FreeAll(); }
    TGIFList(const TGIFList&) = delete;
    TGIFList& operator=(const TGIFList&) = delete;

    virtual void ReportIssue(TIssueLevel Level, const std::string& Message);
    virtual void SaveToStream(TStream& Stream);
    // Parent is the object new items belong to.
    virtual void LoadFromStream(TStream& Stream, TObject* Parent) = 0;

    TGIFItem* ItemAt(int Index) const { return Entries.Items(Index); }
    int ItemCount() const { return Entries.Count(); }
    int Append(TGIFItem* Item) { return Entries.Add(Item); }
    // Takes the item out before freeing it, so a destructor that detaches finds nothing to do.
    void FreeAt(int Index);
    // Frees every item, first to last, each already out of the list when it is freed.
    void FreeAll();
    int Detach(TGIFItem* Item) { return Entries.Remove(Item); }

    using TItemList = TList<TGIFItem, TObjectBlockAllocator<TGIFItem*>>;
    TItemList Entries; // owns its items
    TGIFImage* OwnerImage;   // not owned
};
