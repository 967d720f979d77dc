#pragma once

// The whole documented interface of the floor pattern library.
#include "vossel/floor_generator.hpp"
#include "vossel/hash_code.hpp"
#include "vossel/overworld/bedrock_draw.hpp"
#include "vossel/overworld/overworld_bedrock.hpp"
#include "vossel/overworld/xrng/xrng.hpp"
