#ifndef VR_COMMON_VR_COMMON_H
#define VR_COMMON_VR_COMMON_H

// Everything the common imaging library offers.
#include "vr_common/Clut.h"
#include "vr_common/ColorSpace.h"
#include "vr_common/DefaultTransformerRegistry.h"
#include "vr_common/Endian.h"
#include "vr_common/Exception.h"
#include "vr_common/ImageBufferInfo.h"
#include "vr_common/ImageTransformer.h"
#include "vr_common/Pixel.h"
#include "vr_common/Serializable.h"
#include "vr_common/TransformerFactory.h"

#endif
