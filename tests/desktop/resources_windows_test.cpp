// The resources inside the built korvane.exe, read the way the shell reads
// them: the icon group, its PNG entries and the manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf16_windows.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

const WORD kEnglishUS = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// PNG stores its integers with the high byte first: 00 00 01 00 reads as 256. The cast through
// unsigned char keeps bytes from 0x80 up from being sign-extended. The caller makes sure that four
// bytes exist at the offset.
std::uint32_t bigEndian32(std::string_view b, size_t at) {
    auto u = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

template <typename T>
T little(std::string_view b, size_t at) {
    T v{};
    // Copied rather than read through a cast pointer, because the offset need not be aligned for
    // T. There is no bounds check here.
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// One entry of a resource icon group (the packed GRPICONDIRENTRY layout).
struct GroupEntry {
    // Sides in pixels, with the stored 0 already turned into 256.
    int width, height, bitCount;
    // Size of the image as the directory states it; the test compares it with the size of the
    // RT_ICON resource.
    std::uint32_t bytes;
    // Id of the RT_ICON resource that holds the image.
    WORD id;
};

// The group starts with a 6-byte header, whose type word at offset 2 is 1 for icons and whose
// count is at offset 4. Entries of 14 bytes follow, so the second begins at offset 20. A short
// header or another type gives an empty list.
std::vector<GroupEntry> parseGroup(std::string_view g) {
    std::vector<GroupEntry> out;
    if (g.size() < 6 || little<WORD>(g, 2) != 1) return out;
    const WORD count = little<WORD>(g, 4);
    // Stops at the last entry that fits whole: 34 bytes hold two entries, whatever the count says.
    for (size_t i = 0; i < count && 6 + (i + 1) * 14 <= g.size(); ++i) {
        const size_t at = 6 + i * 14;
        // One byte cannot hold 256, so the format writes that side as 0.
        auto side = [](unsigned char c) { return c == 0 ? 256 : int(c); };
        out.push_back({side(static_cast<unsigned char>(g[at])), side(static_cast<unsigned char>(g[at + 1])),
                       little<WORD>(g, at + 6), little<DWORD>(g, at + 8), little<WORD>(g, at + 12)});
    }
    return out;
}

// Loads the program once for the whole suite and shares the handle among the tests. The views that
// resource returns point into the loaded module, so they stay valid until TearDownTestSuite frees
// it.
class ProgramResources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Mapped as data, so none of the program's code runs and its imports are not resolved.
        module_ = LoadLibraryExW(platform::widen(test::hostPath(KORVANE_EXE)).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite() {
        if (module_) FreeLibrary(module_);
        module_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running with a null module.
    void SetUp() override { ASSERT_NE(module_, nullptr) << "cannot load " << KORVANE_EXE << ": " << GetLastError(); }

    // The bytes of a US English resource; empty when there is none.
    static std::string_view resource(LPCWSTR type, WORD id) {
        HRSRC r = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), kEnglishUS);
        if (!r) return {};
        HGLOBAL h = LoadResource(module_, r);
        // LockResource yields a pointer into the module, so there is nothing to unlock or free.
        const void* p = h ? LockResource(h) : nullptr;
        return p ? std::string_view(static_cast<const char*>(p), SizeofResource(module_, r)) : std::string_view{};
    }

    static inline HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, IconGroupOneHoldsTheNineSizesAsRgbaPngs) {
    const std::string_view group = resource(RT_GROUP_ICON, 1);
    ASSERT_FALSE(group.empty()) << "no US English icon group 1";
    const auto entries = parseGroup(group);

    // A multiset ignores the order of the entries but still shows a size that occurs twice.
    std::multiset<int> sizes;
    for (const auto& e : entries) {
        SCOPED_TRACE(e.width);
        sizes.insert(e.width);
        EXPECT_EQ(e.height, e.width);
        EXPECT_EQ(e.bitCount, 32);

        const std::string_view png = resource(RT_ICON, e.id);
        ASSERT_EQ(png.size(), e.bytes) << "icon " << e.id;
        // 33 bytes are the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13
        // and checksum 4. That covers the fixed offsets read below, the last of which is 25.
        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(bigEndian32(png, 16), std::uint32_t(e.width));
        EXPECT_EQ(bigEndian32(png, 20), std::uint32_t(e.height));
        EXPECT_EQ(int(png[24]), 8) << "bit depth";
        EXPECT_EQ(int(png[25]), 6) << "colour type (6 is RGBA)";
    }
    EXPECT_EQ(sizes, (std::multiset<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
}

TEST_F(ProgramResources, IconGroupOneIsTheOnlyGroup) {
    std::vector<std::wstring> names;
    EnumResourceNamesW(
        module_, RT_GROUP_ICON,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) -> BOOL {
            auto* out = reinterpret_cast<std::vector<std::wstring>*>(list);
            // A resource name is either a number packed into the pointer or a real string; the
            // number must not be dereferenced, so id 1 is recorded as "1".
            out->push_back(IS_INTRESOURCE(name) ? std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, std::vector<std::wstring>{L"1"});
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(111), RT_GROUP_ICON), nullptr);
}

TEST_F(ProgramResources, ManifestAsksForCommonControlsSixAndPerMonitorDpiAwareness) {
    // The manifest is searched as plain text, not parsed as XML, so quoting and spacing must match
    // these fragments exactly.
    const std::string manifest(resource(RT_MANIFEST, 1));
    ASSERT_FALSE(manifest.empty()) << "no US English manifest 1";
    EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls")"), std::string::npos);
    EXPECT_NE(manifest.find(R"(version="6.0.0.0")"), std::string::npos);
    EXPECT_NE(manifest.find(R"(publicKeyToken="6595b64144ccf1df")"), std::string::npos);
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
    // The windows scale themselves to each monitor's DPI: per monitor (V2 where the system
    // has it, else the first version), and per monitor for systems that know only dpiAware.
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
}

// What the shell gets: the 32 px icon decoded from its PNG, alpha intact.
TEST_F(ProgramResources, ThirtyTwoPixelEntryBecomesAnIconWithAlpha) {
    // Copied into a string because the icon functions take non-const pointers.
    std::string group(resource(RT_GROUP_ICON, 1));
    ASSERT_FALSE(group.empty());
    // Returns the id of the entry that fits 32 by 32 best, not necessarily an exact match, which
    // is why the PNG's own width is checked afterwards.
    const int id = LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(group.data()), TRUE, 32, 32, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    std::string png(resource(RT_ICON, static_cast<WORD>(id)));
    ASSERT_EQ(bigEndian32(png, 16), 32u) << "the lookup picked another size";

    HICON fromBytes = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(png.data()), DWORD(png.size()), TRUE, 0x00030000,
                                               32, 32, LR_DEFAULTCOLOR);
    ASSERT_NE(fromBytes, nullptr) << GetLastError();
    // The same icon by the direct route, where LoadImageW does the lookup and decoding itself. It
    // is loaded without LR_SHARED, so it has to be destroyed here.
    HICON loaded = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    EXPECT_NE(loaded, nullptr) << GetLastError();
    if (loaded) DestroyIcon(loaded);

    ICONINFO info{};
    // GetIconInfo creates new bitmaps for colour and mask, which the caller must delete apart from
    // the icon.
    ASSERT_TRUE(GetIconInfo(fromBytes, &info));
    BITMAP bm{};
    ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmHeight, 32);

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 32;
    bi.bmiHeader.biHeight = -32;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    // At 32 bits per pixel the rows need no padding, so the pixel at (x, y) is element y * 32 + x.
    std::vector<std::uint32_t> px(32 * 32);
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, info.hbmColor, 0, 32, px.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(fromBytes);
    // Asserted only after the handles are released, since a failing ASSERT returns from the test
    // at once.
    ASSERT_EQ(rows, 32);
    // Alpha is the top byte of each pixel: 0xFF336699 gives 255.
    auto alpha = [&](int x, int y) { return px[y * 32 + x] >> 24; };
    EXPECT_EQ(alpha(0, 0), 0u) << "the rounded corner is transparent";
    EXPECT_EQ(alpha(16, 16), 255u) << "the plate is opaque";
}

}  // namespace
}  // namespace korvane
