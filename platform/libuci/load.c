/* Loading a package file from the configuration directory, and unloading. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "uci_internal.h"

/* The whole file in one heap buffer; NULL with *err set on failure. */
static char *file_read(const char *path, size_t *len, int *err)
{
	FILE *fp = fopen(path, "r");
	char *buf = NULL;
	size_t cap = 0, n = 0;

	if (!fp) {
		*err = errno == ENOENT ? UCI_ERR_NOTFOUND : UCI_ERR_IO;
		return NULL;
	}
	for (;;) {
		/* Growing as soon as the buffer is full (4096, 8192, ...) means fread is never asked for
		   zero bytes, so a zero result can only be the end or an error. It also gives an empty
		   file a non-null buffer, which the caller needs to tell it from a failure. */
		if (n == cap) {
			size_t ncap = cap ? 2 * cap : 4096;
			char *nbuf = (char *)realloc(buf, ncap);
			if (!nbuf) {
				*err = UCI_ERR_MEM;
				goto fail;
			}
			buf = nbuf;
			cap = ncap;
		}
		size_t got = fread(buf + n, 1, cap - n, fp);
		n += got;
		if (got == 0) {
			if (ferror(fp)) {
				*err = UCI_ERR_IO;
				goto fail;
			}
			break;
		}
	}
	fclose(fp);
	*len = n;
	return buf;
fail:
	free(buf);
	fclose(fp);
	return NULL;
}

int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package)
{
	struct uci_element *e;
	struct uci_package *p;
	char *path, *text;
	size_t len = 0;
	int err = UCI_OK;

	if (package)
		*package = NULL;
	if (!ctx)
		return UCI_ERR_INVAL;
	uci_ok(ctx);
	if (!uci_valid_package(name))
		return uci_fail(ctx, __func__, UCI_ERR_INVAL);
	/* A package is loaded once per context; uci_lookup_ptr() searches the root list first and so
	   doesn't run into this. */
	uci_foreach_element(&ctx->root, e)
		if (!strcmp(e->name, name))
			return uci_fail(ctx, __func__, UCI_ERR_DUPLICATE);

	/* The 2 is for the slash and the NUL: "/etc/config" and "network" need 11 + 7 + 2 = 20 bytes. */
	size_t plen = strlen(ctx->confdir) + strlen(name) + 2;
	path = (char *)malloc(plen);
	if (!path)
		return uci_fail(ctx, __func__, UCI_ERR_MEM);
	snprintf(path, plen, "%s/%s", ctx->confdir, name);

	text = file_read(path, &len, &err);
	if (!text) {
		free(path);
		return uci_fail(ctx, __func__, err);
	}
	p = uci_package_new(ctx, name);
	err = p ? uci_parse_text(ctx, p, text, len) : UCI_ERR_MEM;
	free(text);
	if (err != UCI_OK) {
		uci_package_free(p);
		free(path);
		return uci_fail(ctx, __func__, err);
	}
	/* From here the package holds path; the failure branches above free it themselves. The package
	   joins the root list only after a full parse, so lookups never find a half-read one. */
	p->path = path;
	uci_list_add_tail(&ctx->root, &p->e.list);
	if (package)
		*package = p;
	return UCI_OK;
}

int uci_unload(struct uci_context *ctx, struct uci_package *p)
{
	if (!ctx)
		return UCI_ERR_INVAL;
	uci_ok(ctx);
	if (!p)
		return uci_fail(ctx, __func__, UCI_ERR_INVAL);
	uci_package_free(p);
	return UCI_OK;
}
