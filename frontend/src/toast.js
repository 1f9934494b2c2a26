// The toast host's settings and the two kinds of toast the pages raise.
import { toast } from 'vue-sonner'

// Top centre, 16 px below the window's top edge, 4 s each (paused on hover
// and while the page is hidden), three visible, 14 px apart when fanned out,
// swiped away upwards, no close button, one colour for every kind.
export const toasterSettings = {
  position: 'top-center',
  offset: 16,
  mobileOffset: 16,
  duration: 4000,
  visibleToasts: 3,
  gap: 14,
  expand: false,
  richColors: false,
  closeButton: false,
  swipeDirections: ['top'],
}

// The text is taken as given: a toast keeps it when the language changes.
// A toast that holds a name to read or copy (a file's path) is given longer
// than the host's 4 s: `duration` in milliseconds.
export function showError(text, duration) {
  if (duration === undefined) toast.error(text)
  else toast.error(text, { duration })
}

export function showWarning(text) {
  toast.warning(text)
}
