#include "server/packagedraft.h"

#include <QHashFunctions>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr size_t roundUp(size_t bytes, size_t to) { return (bytes + to - 1) / to * to; }

// The memory of one package's records. Every record (with its shared pointer's count) is placed at
// the next 8-byte boundary; what does not fit is left to the heap. Each allocator of a record made
// in it holds a reference, so the block lives as long as any record of it.
//
// Files and dependencies hold no pointer to other records; they share one count, the block's
// "leaves": each of them costs no count of its own, and they go together, when the last pointer to
// any of them goes. Packages and versions hold pointers to the records below them, so each has its
// own count: were they leaves too, their own pointers would keep the leaves alive for ever.
class RecordBlock
{
public:
    static RecordBlock *create(size_t capacity)
    {
        void *memory = std::malloc(sizeof(RecordBlock) + capacity);
        Q_CHECK_PTR(memory);
        return new (memory) RecordBlock(capacity);
    }
    void retain() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept
    {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            this->~RecordBlock();
            std::free(this);
        }
    }
    // `bytes` at the next 8-byte boundary, or nothing when they do not fit.
    void *take(size_t bytes) noexcept
    {
        bytes = roundUp(bytes, 8);
        askedBytes += bytes;
        if (capacity - used < bytes)
            return nullptr;
        void *at = base() + used;
        used += bytes;
        return at;
    }
    bool holds(const void *at) const noexcept
    {
        const auto address = reinterpret_cast<quintptr>(at);
        const auto start = reinterpret_cast<quintptr>(base());
        return address >= start && address < start + capacity;
    }
    // Everything asked for, placed or not.
    size_t asked() const noexcept { return askedBytes; }

    // The leaves, made in the block by the caller; destroyed when their shared count ends.
    void holdLeaves(VerPkgFile *files, size_t fileCount, PkgDepInfo *deps, size_t dependencyCount) noexcept
    {
        leafFiles = files;
        leafFileCount = fileCount;
        leafDeps = deps;
        leafDependencyCount = dependencyCount;
    }
    void destroyLeaves() noexcept
    {
        for (size_t i = 0; i < leafFileCount; ++i)
            leafFiles[i].~VerPkgFile();
        for (size_t i = 0; i < leafDependencyCount; ++i)
            leafDeps[i].~PkgDepInfo();
        leafFileCount = leafDependencyCount = 0;
    }

private:
    explicit RecordBlock(size_t capacity) : capacity(capacity) {}
    char *base() const noexcept { return reinterpret_cast<char *>(const_cast<RecordBlock *>(this + 1)); }

    std::atomic<int> refs{1};
    size_t used = 0;
    size_t capacity;
    size_t askedBytes = 0;
    VerPkgFile *leafFiles = nullptr;
    size_t leafFileCount = 0;
    PkgDepInfo *leafDeps = nullptr;
    size_t leafDependencyCount = 0;
};
static_assert(sizeof(RecordBlock) % 8 == 0, "records after the block's head are aligned");

template<typename T>
class RecordAllocator
{
public:
    using value_type = T;

    explicit RecordAllocator(RecordBlock *block) noexcept : block(block) { block->retain(); }
    RecordAllocator(const RecordAllocator &other) noexcept : block(other.block) { block->retain(); }
    template<typename U>
    RecordAllocator(const RecordAllocator<U> &other) noexcept : block(other.block)
    {
        block->retain();
    }
    RecordAllocator &operator=(const RecordAllocator &other) noexcept
    {
        other.block->retain();
        block->release();
        block = other.block;
        return *this;
    }
    ~RecordAllocator() { block->release(); }

    T *allocate(size_t count)
    {
        static_assert(alignof(T) <= 8, "placed at 8-byte boundaries");
        if (void *at = block->take(count * sizeof(T)))
            return static_cast<T *>(at);
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T *at, size_t count) noexcept
    {
        // Memory of the block goes with the block.
        if (!block->holds(at))
            std::allocator<T>().deallocate(at, count);
    }

    friend bool operator==(const RecordAllocator &a, const RecordAllocator &b) { return a.block == b.block; }
    friend bool operator!=(const RecordAllocator &a, const RecordAllocator &b) { return a.block != b.block; }

    RecordBlock *block;
};

// What std::allocate_shared asks of the block for one record: the record and its shared pointer's
// count, whose size only the library knows. Asked once, of a block that holds nothing.
template<typename T, typename... Args>
size_t sharedRecordBytes(const Args &...args)
{
    RecordBlock *probe = RecordBlock::create(0);
    std::allocate_shared<T>(RecordAllocator<T>(probe), args...).reset();
    const size_t bytes = probe->asked();
    probe->release();
    return bytes;
}

// Ends the leaves' shared count.
struct LeafRelease {
    RecordBlock *block;
    void operator()(void *) const noexcept { block->destroyLeaves(); }
};

std::shared_ptr<void> makeLeafCount(RecordBlock *block)
{
    return std::shared_ptr<void>(nullptr, LeafRelease{block}, RecordAllocator<char>(block));
}

size_t leafCountBytes()
{
    RecordBlock *probe = RecordBlock::create(0);
    makeLeafCount(probe).reset();
    const size_t bytes = probe->asked();
    probe->release();
    return bytes;
}

struct RecordSizes {
    size_t package, version, leafCount;
};

const RecordSizes &recordSizes()
{
    static const RecordSizes sizes{sharedRecordBytes<AbsPkgInfo>(0, QString(), RecordText()),
                                   sharedRecordBytes<VerPkgInfo>(0, RecordText(), RecordText(), RecordText()),
                                   leafCountBytes()};
    return sizes;
}

} // namespace

void PackageDraft::clear()
{
    id = 0;
    name.clear();
    readme = none;
    versions.clear();
    files.clear();
    deps.clear();
    texts.clear();
    if (++generation == 0) {
        // After four billion packages the generations begin again; no slot may look current.
        for (Slot &slot : sharing)
            slot.generation = 0;
        generation = 1;
    }
    sharingUsed = 0;
}

template<typename Chars>
PackageDraft::Text PackageDraft::encode(Chars text)
{
    if (text.isEmpty())
        return none;
    const size_t at = roundUp(texts.size(), 4);
    Q_ASSERT(at + RecordText::maxEncodedSize(text) < size_t(std::numeric_limits<Text>::max()));
    texts.resize(at + RecordText::maxEncodedSize(text));
    texts.resize(at + RecordText::encode(text, texts.data() + at));
    return keep(Text(at));
}

PackageDraft::Text PackageDraft::text(QStringView text) { return encode(text); }

PackageDraft::Text PackageDraft::text(QLatin1String text) { return encode(text); }

// The text just encoded at `at`, or an equal one kept before it (the new copy is dropped).
PackageDraft::Text PackageDraft::keep(Text at)
{
    const size_t bytes = texts.size() - size_t(at);
    if (size_t(sharingUsed + 1) * 2 > sharing.size())
        growSharing();
    const size_t mask = sharing.size() - 1;
    for (size_t i = qHashBits(texts.data() + at, bytes) & mask;; i = (i + 1) & mask) {
        Slot &slot = sharing[i];
        if (slot.generation != generation) {
            slot = {at, generation};
            ++sharingUsed;
            return at;
        }
        const char *kept = texts.data() + slot.at;
        if (RecordText::encodedSizeAt(kept) == bytes && std::memcmp(kept, texts.data() + at, bytes) == 0) {
            texts.resize(size_t(at));
            return slot.at;
        }
    }
}

void PackageDraft::growSharing()
{
    const std::vector<Slot> previous = std::move(sharing);
    sharing.assign(std::max<size_t>(64, previous.size() * 2), Slot());
    const size_t mask = sharing.size() - 1;
    for (const Slot &slot : previous) {
        if (slot.generation != generation)
            continue;
        const char *kept = texts.data() + slot.at;
        size_t i = qHashBits(kept, RecordText::encodedSizeAt(kept)) & mask;
        while (sharing[i].generation == generation)
            i = (i + 1) & mask;
        sharing[i] = slot;
    }
}

void PackageDraft::setPackage(int packageId, const QString &packageName, Text packageReadme)
{
    id = packageId;
    name = packageName;
    readme = packageReadme;
}

void PackageDraft::addFile(int fileId, Text fileName, Text fileReadme, Text path, int size, Text sha256)
{
    files.push_back({fileId, size, fileName, fileReadme, path, sha256});
}

void PackageDraft::addDependency(const QString &dependencyName, const QString &versionText)
{
    const PkgDepInfo read(dependencyName, versionText);
    deps.push_back({dependencyName, read.op, read.verNum});
}

void PackageDraft::addVersion(int versionId, Text ver, const PkgVersion &verNum, Text run, Text versionReadme,
                              int firstFile, int firstDependency)
{
    versions.push_back({versionId, verNum, ver, run, versionReadme, firstFile, fileCount() - firstFile,
                        firstDependency, dependencyCount() - firstDependency});
}

std::shared_ptr<AbsPkgInfo> PackageDraft::build() const
{
    const RecordSizes &sizes = recordSizes();
    const size_t textBytes = roundUp(texts.size(), 8);
    size_t fileCount = 0;
    size_t dependencyCount = 0;
    for (const Version &version : versions) {
        fileCount += size_t(version.fileCount);
        dependencyCount += size_t(version.dependencyCount);
    }
    const bool leaves = fileCount + dependencyCount > 0;
    const size_t fileBytes = roundUp(fileCount * sizeof(VerPkgFile), 8);
    const size_t dependencyBytes = roundUp(dependencyCount * sizeof(PkgDepInfo), 8);
    RecordBlock *block = RecordBlock::create(textBytes + fileBytes + dependencyBytes + (leaves ? sizes.leafCount : 0)
                                             + sizes.package + versions.size() * sizes.version);
    char *textsInBlock = static_cast<char *>(block->take(textBytes));
    if (!texts.empty())
        std::memcpy(textsInBlock, texts.data(), texts.size());
    const auto lend = [textsInBlock](RecordText &field, Text text) {
        if (text != none)
            field.lend(textsInBlock + text);
    };

    // The leaves, in the order the versions hold them.
    auto *fileRecords = static_cast<VerPkgFile *>(block->take(fileBytes));
    auto *dependencyRecords = static_cast<PkgDepInfo *>(block->take(dependencyBytes));
    std::shared_ptr<void> leafCount;
    if (leaves) {
        size_t placedFiles = 0;
        size_t placedDependencies = 0;
        for (const Version &version : versions) {
            for (int i = version.firstFile; i < version.firstFile + version.fileCount; ++i) {
                const File &read = files[size_t(i)];
                VerPkgFile *file = new (fileRecords + placedFiles++) VerPkgFile;
                file->id = read.id;
                file->size = read.size;
                lend(file->name, read.name);
                lend(file->readme, read.readme);
                lend(file->path, read.path);
                lend(file->sha256, read.sha256);
            }
            for (int i = version.firstDependency; i < version.firstDependency + version.dependencyCount; ++i) {
                const Dependency &read = deps[size_t(i)];
                auto *dependency = new (dependencyRecords + placedDependencies++) PkgDepInfo(read.name, QString());
                dependency->op = read.op;
                dependency->verNum = read.verNum;
            }
        }
        block->holdLeaves(fileRecords, fileCount, dependencyRecords, dependencyCount);
        leafCount = makeLeafCount(block);
    }

    auto package = std::allocate_shared<AbsPkgInfo>(RecordAllocator<AbsPkgInfo>(block), id, name, RecordText());
    lend(package->readme, readme);
    package->vers.reserve(versions.size());
    size_t nextFile = 0;
    size_t nextDependency = 0;
    for (const Version &draft : versions) {
        auto version = std::allocate_shared<VerPkgInfo>(RecordAllocator<VerPkgInfo>(block), draft.id, RecordText(),
                                                        RecordText(), RecordText());
        version->verNum = draft.verNum;
        lend(version->ver, draft.ver);
        lend(version->run, draft.run);
        lend(version->readme, draft.readme);
        version->files.reserve(size_t(draft.fileCount));
        for (int i = 0; i < draft.fileCount; ++i)
            version->files.emplace_back(leafCount, fileRecords + nextFile++);
        version->deps.reserve(size_t(draft.dependencyCount));
        for (int i = 0; i < draft.dependencyCount; ++i)
            version->deps.emplace_back(leafCount, dependencyRecords + nextDependency++);
        package->vers.push_back(std::move(version));
    }
    sortVersionsNewestFirst(*package);
    // The records hold the block now.
    block->release();
    return package;
}
