#include "app/about_dlg.h"

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  // The template says "???" so that one template serves every variant.
  m_VariantText = "ARM11/Cortex";
  DDX_Text(pDX, zev::res::kVariantLabel, m_VariantText);
}
