// The main window's glyph atlases: the cache is its member so that the atlases go with the
// window's GL context.
#include "mainwnd.h"

CTextAtlas* CMainWnd::GetTextAtlas(int pixelHeight) { return m_textAtlases.Get(pixelHeight); }

void CMainWnd::ReleaseTextAtlas(CTextAtlas* atlas) { m_textAtlases.Release(atlas); }
