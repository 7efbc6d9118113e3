// The GIF image component: include this to use it.
#pragma once

#include "gif/document/GIFCommon.h"
#include "gif/document/GIFSettings.h"
#include "gif/document/TGIFAppExtension.h"
#include "gif/document/TGIFColorMap.h"
#include "gif/document/TGIFExtension.h"
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFHeader.h"
#include "gif/document/TGIFImage.h"
#include "gif/document/TGIFImageList.h"
#include "gif/encoding/TGIFStream.h"
#include "gif/encoding/TLZWEncoder.h"
#include "gif/encoding/TRLEEncoder.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/reduction/FixedPalettes.h"
