// BuildImage: the embedded payload, the build routine and a message box, for the dialog.
#include "build_image.h"
#include "payload.h"
#include "platform.h"

int BuildImage(const char* outputPath, const char* romPath) {
  using rurarior::BuildStatus;
  const rurarior::BuildResult result =
      rurarior::buildImage(kPayload, kPayloadSize, outputPath, romPath);
  std::string text = result.message;
  // The ROM's message keeps its established wording; the others also name the system's reason.
  if (result.status != BuildStatus::romOpenFailed && !result.detail.empty())
    text += "\n\n" + result.detail;
  rurarior::platform::showMessage(text.c_str(), result.caption.c_str());
  return result.ok() ? 0 : -1;
}
