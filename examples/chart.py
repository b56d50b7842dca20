"""Creates a BaZi context and shows how option errors surface."""

import _ketrel

print(_ketrel.__doc__)
context = _ketrel.NativeBaziContext(earth_palace_mode=1, qiyun_time_model=2)
print("context:", type(context).__name__)
try:
    _ketrel.NativeBaziContext(qiyun_direction_mode=1)
except RuntimeError as error:
    print("refused option:", error)
