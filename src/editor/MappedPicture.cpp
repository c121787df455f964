#include "editor/MappedPicture.h"

#include <png.h>
#include <sys/mman.h>

#include <cstring>

namespace
{
// Premultiplied ARGB in pages mapped for it alone (see MappedPicture.h).
class MappedPixelData : public juce::ImagePixelData
{
public:
    // Null pages when the system gives none: check hasPages().
    MappedPixelData (int w, int h)
        : juce::ImagePixelData (juce::Image::ARGB, w, h)
        , lineStride (4 * w)
        , bytes ((std::size_t) lineStride * (std::size_t) h)
    {
        void* mapped = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        pages = mapped == MAP_FAILED ? nullptr : static_cast<juce::uint8*> (mapped);
    }

    ~MappedPixelData() override
    {
        if (pages != nullptr)
            munmap (pages, bytes);
    }

    bool hasPages() const noexcept { return pages != nullptr; }
    juce::uint8* data() noexcept { return pages; }
    int getLineStride() const noexcept { return lineStride; }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y,
                               juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (std::size_t) x * 4 + (std::size_t) y * (std::size_t) lineStride;
        bitmap.data = pages + offset;
        bitmap.size = bytes - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = 4;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    // A copy, drawn on, goes where the framework's copies go.
    ImagePixelData::Ptr clone() override
    {
        juce::Image copy (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        const juce::Image::BitmapData target (copy, juce::Image::BitmapData::writeOnly);
        for (int row = 0; row < height; ++row)
            std::memcpy (target.getLinePointer (row), pages + (std::size_t) row * (std::size_t) lineStride,
                         (std::size_t) lineStride);
        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    const int lineStride;
    const std::size_t bytes;
    juce::uint8* pages = nullptr;
};
} // namespace

namespace mappedpicture
{
juce::Image decode (const void* png, std::size_t size)
{
    // libpng's simplified reader: its own state and a row at a time come from the C library,
    // a few kB; the pixels go straight into the mapped pages.
    png_image image;
    std::memset (&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png == nullptr || png_image_begin_read_from_memory (&image, png, size) == 0)
        return {};
    // In memory the framework's ARGB pixel is blue, green, red, alpha on this byte order.
    image.format = PNG_FORMAT_BGRA;
    const auto w = (int) image.width, h = (int) image.height;
    if (w < 1 || h < 1 || w > 16384 || h > 16384)
    {
        png_image_free (&image);
        return {};
    }
    juce::ImagePixelData::Ptr pixels = new MappedPixelData (w, h);
    auto& mapped = static_cast<MappedPixelData&> (*pixels);
    if (! mapped.hasPages() ||
        png_image_finish_read (&image, nullptr, mapped.data(), mapped.getLineStride(), nullptr) == 0)
    {
        png_image_free (&image);
        return {};
    }
    // The reader gives straight alpha; the framework's pixels carry it premultiplied, as its
    // own PNG reader leaves them.
    for (int row = 0; row < h; ++row)
    {
        auto* line = reinterpret_cast<juce::PixelARGB*> (mapped.data() +
                                                         (std::size_t) row * (std::size_t) mapped.getLineStride());
        for (int x = 0; x < w; ++x)
            line[x].premultiply();
    }
    return juce::Image (pixels);
}
} // namespace mappedpicture
