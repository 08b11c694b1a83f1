#pragma once
// The About box, reached from the main dialog's system menu.

#include <string>

#include "gui/framework/dialog.h"
#include "resources/resource_ids.h"

class CAboutDlg : public CDialog {
 public:
  enum { IDD = zev::res::kAboutBox };
  CAboutDlg() : CDialog(IDD) {}

  std::string m_VariantText;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};
