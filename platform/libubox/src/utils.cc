// calloc_a: one zeroed block holding a record and its trailing buffers.
#include <libubox/utils.h>

#include <stdarg.h>
#include <stdlib.h>

namespace {

// Every part starts at a boundary suitable for any type.
constexpr size_t align = alignof(max_align_t);

size_t align_up(size_t len)
{
	return (len + align - 1) & ~(align - 1);
}

// Adds len to *total; false on overflow.
bool add_part(size_t *total, size_t len)
{
	size_t part = align_up(len);

	if (part < len || *total + part < *total)
		return false;
	*total += part;
	return true;
}

}  // namespace

extern "C" void *__calloc_a(size_t len, ...)
{
	va_list ap;
	size_t total = 0;
	void **ptr;
	char *block;

	if (!add_part(&total, len))
		return NULL;
	va_start(ap, len);
	while ((ptr = va_arg(ap, void **)) != NULL) {
		if (!add_part(&total, va_arg(ap, size_t))) {
			va_end(ap);
			return NULL;
		}
	}
	va_end(ap);

	block = static_cast<char *>(calloc(1, total ? total : 1));
	if (!block)
		return NULL;

	size_t offset = align_up(len);
	va_start(ap, len);
	while ((ptr = va_arg(ap, void **)) != NULL) {
		size_t part = va_arg(ap, size_t);
		*ptr = block + offset;
		offset += align_up(part);
	}
	va_end(ap);
	return block;
}
