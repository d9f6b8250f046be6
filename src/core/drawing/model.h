#pragma once
#include <QString>
#include <array>
#include <optional>
#include <stdexcept>

namespace korvane {

// A validation failure of the drawing engine; the message is shown unchanged.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// Input of the structure drawing tool; lengths in millimetres.
struct DrawParams {
  QString preset = QStringLiteral("2");  // "0".."15" or "custom"
  bool verticalMount = false;
  int cols = 22;
  int rows = 24;
  double gap = 50;
  double mw = 320;
  double mh = 160;
  double tubeW = 40;
  double tubeH = 20;
  double frameW = 50;
  double frameH = 100;
  int htubes = 2;
  std::optional<int> vtubes;  // absent: cols + 1
  double wt = 1;
  double wtFrame = 1;
  double moduleWatts = 15;
  double supplyWatts = 200;
  double voltage = 5;
  double loadPercent = 80;
  int modulesPerSupply = 6;
  int powerGroupColumns = 3;

  // Planning additions (bill of materials, mains, data); none of them changes the model.
  std::optional<double> moduleWeight;  // kg per module; absent: not counted
  // Mains: three phases take the line voltage (between two phases), one phase the voltage as is.
  double mainsVoltage = 380;
  int phases = 3;  // 1 or 3
  double supplyEfficiency = 0.85;
  double powerFactor = 0.95;
  double breakerAmps = 16;
  int suppliesPerCircuit = 10;  // switch-mode supplies draw tens of amps each at switch-on
  int cardPixelsX = 256;  // receiving card capacity
  int cardPixelsY = 256;
  int portPixels = 655360;  // one 1 Gbit sending port
  // Pixels of one custom module (as entered for horizontal mounting); presets bring their own.
  // Absent: not given, and nothing that needs module pixels can be planned.
  std::optional<int> customPixelCols;
  std::optional<int> customPixelRows;

  // Data routing, processors and the weights rigging needs.
  enum class DataFill { Rows, Columns, Invalid };              // ports take bands of card rows or columns
  enum class DataStart { TopLeft, TopRight, BottomLeft, BottomRight, Invalid };
  enum class DataDirection { Horizontal, Vertical, Invalid };  // how a chain runs inside its port
  std::optional<int> cardPixelsTotal;  // receiving card capacity as a pixel count; absent: width × height
  DataFill dataFill = DataFill::Rows;
  DataStart dataStart = DataStart::TopLeft;
  DataDirection dataDirection = DataDirection::Horizontal;
  int dataBackup = 0;         // 1: the last card of every chain back to a port of its own
  int portsPerProcessor = 4;  // sending device
  double supplyWeight = 0.6;  // kg per supply
  double cardWeight = 0.1;    // kg per receiving card
  int hangingPoints = 4;

  DrawParams copy() const { return *this; }
  bool operator==(const DrawParams&) const = default;
};

struct Preset {
  const char* label;  // UTF-8
  double pitch;
  double moduleWidth;
  double moduleHeight;
  int pixelCols;
  int pixelRows;
  // A cabinet carries its own receiving card and supply: the planning takes one card per
  // cabinet and these figures per cabinet.
  bool cabinet = false;
  double cabinetWatts = 0;
  double cabinetSupplyWatts = 0;
};

inline constexpr const char* kCustomPreset = "custom";
extern const std::array<Preset, 16> presets;

// The preset row of a key, or nullptr for "custom" or an unknown key.
const Preset* presetFor(const QString& key);

// Empty when the record may be drawn, otherwise the message of the first broken rule.
QString validate(const DrawParams& p);

struct DrawModel {
  DrawParams params;
  double moduleWidth = 0;
  double moduleHeight = 0;
  double width = 0;
  double height = 0;
  double outerWidth = 0;
  double outerHeight = 0;
  int verticalTubes = 0;
  bool embedded = false;
  double spanWidth = 0;
  double tubeLength = 0;   // m
  double frameLength = 0;  // m
  double tubeWeight = 0;   // kg
  double frameWeight = 0;  // kg
  double totalWeight = 0;  // kg
  QString resolution;
};

// Throws FormatError with the validation message.
DrawModel computeModel(const DrawParams& p);

// Two decimals, trailing zeros and point removed (halves away from zero on the exact value).
QString fmt(double x);
// Exactly `decimals` decimals, same rounding rule.
QString fixed(double x, int decimals);
// Shortest text that reads back as the same double; whole numbers keep ".0".
QString shortestDouble(double x);
// The same into a caller's buffer of at least kShortestMax chars; returns the length.
inline constexpr int kShortestMax = 48;
int formatShortest(double x, char* out);

}  // namespace korvane
