// The engine's status texts in the current language.
#pragma once

#include "serial/channel_engine.h"

namespace lathmere {

EngineTexts engine_texts_from_language();

}  // namespace lathmere
