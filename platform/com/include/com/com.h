// Everything of the COM layer in one include.
#pragma once

#include <win/windows.h>

#include <com/combase.h>
#include <com/comerror.h>
#include <com/comobject.h>
#include <com/comptr.h>
#include <com/enumerator.h>
#include <com/guid.h>
#include <com/objidl.h>
#include <com/oleauto.h>
#include <com/queryinterface.h>
#include <com/unknwn.h>
