#pragma once
// Identifiers of the dialog templates, controls, strings and the icon. The
// numbers are the ones the settings, the tests and every backend agree on.

namespace zev::res {

// Dialog templates.
constexpr int kAboutBox = 100;
constexpr int kMainDialog = 104;

// Icon.
constexpr int kAppIcon = 128;

// Strings.
constexpr int kAboutMenuText = 101;
constexpr int kAppTitle = 57344;
constexpr int kMaxCharsMessage = 61716;

// Standard command identifiers.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kNoId = -1;

// Main dialog controls.
constexpr int kCurrentButton = 105;
constexpr int kCurrentFirmwareLabel = 106;
constexpr int kNewestFirmwareLabel = 107;
constexpr int kCurrentLogicLabel = 108;
constexpr int kNewestLogicLabel = 109;
constexpr int kUpdateButton = 110;
constexpr int kStatusLine = 111;
constexpr int kLoaderLabel = 112;
constexpr int kIpAddressEdit = 113;
constexpr int kTransmitButton = 114;
constexpr int kEraseButton = 115;
constexpr int kHostIpEdit = 116;
constexpr int kConfigFileEdit = 117;
constexpr int kSerialNumberLabel = 118;
constexpr int kSubnetMaskEdit = 120;
constexpr int kGatewayEdit = 121;
constexpr int kMacLabel = 122;
constexpr int kConnectButton = 129;
constexpr int kPortList = 130;
constexpr int kSpeedList = 131;

// About box.
constexpr int kVariantLabel = 1000;

}  // namespace zev::res
