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
struct CurveDeleter {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Context = std::unique_ptr<void, ContextDeleter>;
using Profile = std::unique_ptr<void, ProfileDeleter>;
using Transform = std::unique_ptr<void, TransformDeleter>;
using Curve = std::unique_ptr<cmsToneCurve, CurveDeleter>;

// Every call has a context of its own: workers convert at the same time.
Context NewContext() {
  Context context(cmsCreateContext(nullptr, nullptr));
  if (!context) throw PictureError("Cannot convert colours: not enough memory");
  return context;
}

Profile OpenProfile(cmsContext context, std::span<const std::uint8_t> icc) {
  return Profile(cmsOpenProfileFromMemTHR(context, icc.data(), cmsUInt32Number(icc.size())));
}

// The decoding curve of an H.273 transfer characteristic, as Little CMS's
// parametric curve of type 4 (a power above a break, a line below) or 1 (a
// power alone): {type, gamma, a, b, c, d}. Type 0: no curve states it.
struct TransferCurve {
  int type = 0;
  double parameters[5] = {};
};

TransferCurve TransferCurveOf(int transfer) {
  switch (transfer) {
    case 2:   // unspecified: taken as sRGB, as decoders take it
    case 13:  // IEC 61966-2-1, sRGB
      return {4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}};
    case 1:   // BT.709
    case 6:   // BT.601
    case 11:  // IEC 61966-2-4, the same curve over 0..1
    case 12:  // BT.1361, likewise
    case 14:  // BT.2020, 10 bits
    case 15:  // BT.2020, 12 bits
      return {4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}};
    case 7:  // SMPTE 240M
      return {4, {1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0912}};
    case 4:  // BT.470 System M
      return {1, {2.2}};
    case 5:  // BT.470 System B, G
      return {1, {2.8}};
    case 8:  // linear
      return {1, {1.0}};
    default:
      return {};
  }
}

}  // namespace

std::vector<std::uint8_t> RgbProfileOf(const ColourPrimaries& primaries, int transfer,
                                       const std::string& description) {
  const TransferCurve shape = TransferCurveOf(transfer);
  if (shape.type == 0) return {};
  const Context context = NewContext();
  const Curve curve(cmsBuildParametricToneCurve(context.get(), shape.type, shape.parameters));
  if (!curve) return {};
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  const cmsCIExyY white{primaries.whiteX, primaries.whiteY, 1.0};
  const cmsCIExyYTRIPLE colorants{{primaries.redX, primaries.redY, 1.0},
                                  {primaries.greenX, primaries.greenY, 1.0},
                                  {primaries.blueX, primaries.blueY, 1.0}};
  const Profile profile(cmsCreateRGBProfileTHR(context.get(), &white, &colorants, curves));
  if (!profile) return {};
  cmsMLU* text = cmsMLUalloc(context.get(), 1);
  if (!text) return {};
  const bool described = cmsMLUsetASCII(text, "en", "US", description.c_str()) &&
                         cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  if (!described || !cmsMD5computeID(profile.get())) return {};
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
  std::vector<std::uint8_t> icc(size);
  if (!cmsSaveProfileToMem(profile.get(), icc.data(), &size)) return {};
  icc.resize(size);
  return icc;
}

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
