#include "platform/ColourProfile.h"

#include <cstring>
#include <memory>
#include <string>

#include <lcms2.h>

#include "platform/PictureError.h"

namespace brisklume {

namespace {

struct ContextDeleter {
  using pointer = cmsContext;
  void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileDeleter {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Context = std::unique_ptr<void, ContextDeleter>;
using Profile = std::unique_ptr<void, ProfileDeleter>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// Every call has a context of its own: workers convert at the same time.
Context NewContext() {
  Context context(cmsCreateContext(nullptr, nullptr));
  if (!context) throw PictureError("Cannot convert colours: not enough memory");
  return context;
}

Profile OpenProfile(cmsContext context, std::span<const std::uint8_t> icc) {
  return Profile(cmsOpenProfileFromMemTHR(context, icc.data(), cmsUInt32Number(icc.size())));
}

}  // namespace

bool DescribesRgb(std::span<const std::uint8_t> icc) {
  // The header's data colour space field, at bytes 16..19.
  if (icc.size() < 128 || std::memcmp(icc.data() + 16, "RGB ", 4) != 0) return false;
  // Its size field, at bytes 0..3: a profile cut short would tell a viewer
  // colours it no longer holds.
  const std::uint32_t declared = std::uint32_t(icc[0]) << 24 | std::uint32_t(icc[1]) << 16 |
                                 std::uint32_t(icc[2]) << 8 | std::uint32_t(icc[3]);
  if (declared < 128 || declared > icc.size()) return false;
  const Context context = NewContext();
  return OpenProfile(context.get(), icc) != nullptr;
}

bool IsSrgbProfile(std::span<const std::uint8_t> icc) {
  const Context context = NewContext();
  const Profile profile = OpenProfile(context.get(), icc);
  if (!profile) return false;
  char description[256] = {};
  cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", description,
                         sizeof description);
  return std::strstr(description, "sRGB") != nullptr;
}

TBitmap ConvertToSrgb(TBitmap bitmap, std::span<const std::uint8_t> icc) {
  const Context context = NewContext();
  const Profile source = OpenProfile(context.get(), icc);
  if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData)
    throw PictureError("Cannot convert colours: the picture's colour profile is damaged");
  const Profile srgb(cmsCreate_sRGBProfileTHR(context.get()));
  const cmsUInt32Number layout = bitmap.pixelFormat() == pf32bit ? TYPE_BGRA_8 : TYPE_BGR_8;
  // Alpha bytes are copied through untouched.
  const Transform transform(cmsCreateTransformTHR(context.get(), source.get(), layout, srgb.get(),
                                                  layout, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
  if (!transform) throw PictureError("Cannot convert colours with the picture's colour profile");
  for (int y = 0; y < bitmap.height(); ++y)
    cmsDoTransform(transform.get(), bitmap.scanLine(y), bitmap.scanLine(y),
                   cmsUInt32Number(bitmap.width()));
  return bitmap;
}

}  // namespace brisklume
