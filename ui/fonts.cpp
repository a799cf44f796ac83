#include "ui/fonts.h"

namespace {

LOGFONTW UiFontDescription(LONG weight) {
    LOGFONTW lf{};
    lf.lfHeight = -12;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH;
    lstrcpynW(lf.lfFaceName, L"Segoe UI", LF_FACESIZE);
    return lf;
}

}  // namespace

HFONT UiFont() {
    static const HFONT font = [] {
        const LOGFONTW lf = UiFontDescription(FW_NORMAL);
        return CreateFontIndirectW(&lf);
    }();
    return font;
}

HFONT CreateBoldUiFont() {
    const LOGFONTW lf = UiFontDescription(FW_BOLD);
    return CreateFontIndirectW(&lf);
}
